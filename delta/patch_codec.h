#pragma once
// Patches between two versions of a file: a zstd frame of the new file compressed with the old
// file as its prefix (what "zstd --patch-from=OLD NEW" makes), with a window large enough to
// reach back over the whole old file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zul {

// Files above this size get no patch: applying one holds the old file's pages and the new file
// in memory together.
constexpr uint64_t kMaxPatchedFileBytes = 16ull << 20;

// The patch that makes `newer` from `older`. Throws std::runtime_error when zstd fails.
std::string makePatch(std::string_view older, std::string_view newer, int level = 19);

// The file the patch makes from `older`, when it is exactly `expectedSize` bytes; nothing for a
// damaged patch, one made from another file, or one that declares another size.
std::optional<std::string> applyPatch(std::string_view older, std::string_view patch,
                                      uint64_t expectedSize);

}  // namespace zul
