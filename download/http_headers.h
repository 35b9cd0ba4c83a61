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

// "Content-Range: bytes FIRST-LAST/LENGTH" or "bytes */LENGTH" -> LENGTH; false when the line is
// no Content-Range or its length is unknown ("/*").
bool contentRangeTotal(std::string_view headerLine, int64_t& total);

// The value of the header `name` (any case) without surrounding blanks and line end; false for
// another header or a status line.
bool headerValue(std::string_view headerLine, std::string_view name, std::string& value);

// A Retry-After value, delta seconds or an HTTP date, as a pause in milliseconds from `now`
// (seconds since the epoch); -1 when it is neither. A date in the past gives 0.
int64_t retryAfterMs(const std::string& value, int64_t now);

}  // namespace zul
