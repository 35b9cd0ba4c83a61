#pragma once
// The file version of an ELF file: the package-metadata note that the GNU linker writes with
// --package-metadata (owner "FDO", type 0xcafe1a7e), a JSON object whose "version" holds four
// numbers, each at most 65535, and whose "name" names the program. Notes are read through the
// section headers, or through the program headers of a file that has none.
#include <optional>
#include <string>

#include "file_bytes.h"
#include "file_version.h"

namespace zul {

// None for a file without that note, or with a damaged or lying header.
std::optional<FileVersion> readElfFileVersion(const FileBytes& file);

// The JSON text of the package-metadata note, trailing zero bytes cut off; none without one.
std::optional<std::string> readElfPackageMetadata(const FileBytes& file);

// The note's "name"; empty without a note or a name.
std::string readElfProgramName(const FileBytes& file);

}  // namespace zul
