#pragma once
// Small readers of HTTP/1.x header lines, as libcurl hands them out (with their line end).
#include <cstdint>
#include <string>
#include <string_view>

namespace zul {

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found"; "" when the line has no reason phrase.
std::string reasonPhrase(std::string_view statusLine);

// "Content-Range: bytes FIRST-LAST/LENGTH" (name in any case) -> FIRST; false for any other
// line or a value without a first byte ("bytes */LENGTH").
bool contentRangeStart(std::string_view headerLine, int64_t& first);

}  // namespace zul
