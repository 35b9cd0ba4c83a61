#pragma once
// What stands at a path, asked of the file system with links followed.
#include <string>

namespace zul {

// True when `path` names a regular file.
bool isRegularFile(const std::string& path);

// True when `path` names something other than a folder: a regular file, but also a device or a
// pipe, which a program may be asked to read or replace like a file.
bool existsAsNonFolder(const std::string& path);

}  // namespace zul
