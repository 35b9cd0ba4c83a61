/*
 * Splits bytes into lines with state kept across feed calls: current_ holds the unfinished line
 * and afterCarriageReturn_ records a trailing CR.
 */
#include "line_splitter.h"

namespace zul {

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    for (char c : chunk) {
        if (c == '\n' && afterCarriageReturn_) {
            afterCarriageReturn_ = false;  // the LF of a CR LF pair
            continue;
        }
        // Example: feeding "a\r" and then "\nb\n" yields "a", then "b".
        afterCarriageReturn_ = (c == '\r');
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current_));
            current_.clear();
        } else {
            current_.push_back(c);
        }
    }
    return lines;
}

bool LineSplitter::takeUnterminated(std::string& line) {
    if (current_.empty()) return false;
    line = std::move(current_);
    current_.clear();
    return true;
}

}  // namespace zul
