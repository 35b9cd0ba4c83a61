#pragma once
// Writes a script file whole or not at all: the bytes go to a temporary file in the same
// folder, readable, writable and executable by its owner only (0700), which then replaces the
// target. A link at the target is replaced, not followed.
#include <string>

namespace zul {

// Raises std::system_error naming the file when it cannot be written.
void writeExecutableFile(const std::string& path, const std::string& bytes);

}  // namespace zul
