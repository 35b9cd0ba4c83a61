#pragma once
// A scratch folder of the fuzzing process (below TMPDIR, removed at exit), for targets that
// read their input from a file or write files.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zul::fuzz {

// The process's scratch folder, with a trailing "/"; created on first use.
const std::string& scratchFolder();

// Writes the input to `name` in the scratch folder and returns the file's path.
std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size);

// Removes everything below `path` (never following links) and `path` itself.
void removeTree(const std::string& path);

}  // namespace zul::fuzz
