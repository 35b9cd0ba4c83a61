#pragma once
// Text that comes from outside (a server's header values and reason phrases, the fields of a
// manifest) on its way into a log line or the window: cut to a bounded length and without
// control characters, so that a server can neither flood a line nor forge others (a bare CR, an
// escape sequence for a terminal, a line break).
#include <cstddef>
#include <string>
#include <string_view>

namespace zul {

constexpr size_t kShownTextBytes = 120;

// `text` (UTF-8) with every C0 and C1 control character and DEL replaced by '?' and, when longer
// than `maxBytes`, cut at a character boundary with "..." appended. Bytes that are not UTF-8
// stay as they are; the window shows them as replacement characters.
std::string shownText(std::string_view text, size_t maxBytes = kShownTextBytes);

}  // namespace zul
