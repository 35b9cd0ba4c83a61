#pragma once
// Versions of published files as the tree names them: four decimal numbers joined by "." (a
// release, an updater), or five for a small version on top of a release. Ordered number by
// number; a small version comes after the release it builds on and before the next release
// (1.2.3.4 < 1.2.3.4.7 < 1.2.3.5).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

struct ReleaseVersion {
    std::vector<uint32_t> numbers;  // four or five

    std::string text() const;
    std::strong_ordering operator<=>(const ReleaseVersion& other) const;
    bool operator==(const ReleaseVersion& other) const = default;
};

// The version written as four or five "."-separated decimal numbers (each at most 9 digits);
// nothing for any other text, also one with blanks, signs or a line break.
std::optional<ReleaseVersion> parseReleaseVersion(std::string_view text);

}  // namespace zul
