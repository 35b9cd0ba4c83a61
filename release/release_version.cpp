/*
 * Parses dotted release versions into their numbers, prints them back, and orders them by
 * comparing the number lists.
 */
#include "release_version.h"

namespace zul {

std::optional<ReleaseVersion> parseReleaseVersion(std::string_view text) {
    ReleaseVersion version;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string_view field = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // At most 9 digits keeps each number below 10^9, within uint32_t, so the accumulation
        // cannot overflow. The empty-field check refuses "", "1..2.3.4" and a trailing dot.
        if (field.empty() || field.size() > 9) return std::nullopt;
        uint32_t number = 0;
        for (const char c : field) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + static_cast<uint32_t>(c - '0');
        }
        version.numbers.push_back(number);
        // The count is checked inside the loop, so parsing stops at the sixth field.
        if (version.numbers.size() > 5) return std::nullopt;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (version.numbers.size() < 4) return std::nullopt;
    return version;
}

std::string ReleaseVersion::text() const {
    std::string joined;
    for (const uint32_t number : numbers) {
        if (!joined.empty()) joined += '.';
        joined += std::to_string(number);
    }
    return joined;
}

// Lexicographic over the numbers: a release without a small version is a prefix of its small
// versions and so comes before them.
std::strong_ordering ReleaseVersion::operator<=>(const ReleaseVersion& other) const {
    return numbers <=> other.numbers;
}

}  // namespace zul
