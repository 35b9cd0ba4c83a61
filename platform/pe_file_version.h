#pragma once
// The file version of a PE file (Windows executable or DLL): the fixed file information
// (signature 0xFEEF04BD) of the VS_VERSION_INFO block in the RT_VERSION resource; the file
// version, not the product version.
#include <optional>

#include "file_bytes.h"
#include "file_version.h"

namespace zul {

// None for a file without that resource, or with a damaged or lying header.
std::optional<FileVersion> readPeFileVersion(const FileBytes& file);

}  // namespace zul
