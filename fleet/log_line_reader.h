#pragma once
// Reads a log file line by line, plain or gzip-compressed (told from its first bytes; several
// gzip members one after the other, as logrotate and cat make them, are read in turn), in pieces
// of 1 MiB: a log of any size is streamed, never held whole. "-" reads standard input.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zul {

// The longest line handed on; a longer one is counted and skipped.
inline constexpr size_t kLogLineLimit = 64 * 1024;

class LogReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LogReadCounts {
    size_t lines = 0;          // lines handed on
    size_t overlongLines = 0;  // lines over kLogLineLimit, skipped
};

// Hands every line (without its line feed) to `onLine`. Throws LogReadError naming the file when
// it cannot be opened, or when its data breaks off (a damaged or cut gzip file): the lines read
// until then have been handed on.
LogReadCounts readLogLines(const std::string& path,
                           const std::function<void(std::string_view)>& onLine);

}  // namespace zul
