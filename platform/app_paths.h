#pragma once
// Where the updater lives: its own executable, its directory, and the root of the file system
// that holds it (where the migration tool folder lies).
#include <string>
#include <string_view>

namespace zul {

// Full path of the running executable (the resolved /proc/self/exe link).
std::string executablePath();
// Directory of the running executable, with a trailing "/".
std::string executableDirectory();
// Directory part of a path, with a trailing "/"; "" when the path has no "/".
std::string directoryOf(std::string_view path);
// Mount point of the file system holding `path` (longest match in the mountinfo text), without
// a trailing "/"; the root file system gives "". Escapes in mountinfo (\040 and the like) are
// decoded.
std::string mountPointOf(std::string_view path, std::string_view mountInfo);
std::string mountPointOf(std::string_view path);  // reads /proc/self/mountinfo

}  // namespace zul
