#pragma once
// The file version of an executable or library, as major.minor.release.build.
//
// - PE files (Windows executables and DLLs): the fixed file information (signature 0xFEEF04BD)
//   of the VS_VERSION_INFO block in the RT_VERSION resource; the file version, not the product
//   version.
// - ELF files: the package-metadata note that the GNU linker writes with --package-metadata
//   (owner "FDO", type 0xcafe1a7e), a JSON object whose "version" holds four numbers, each at
//   most 65535. Notes are read through the section headers, or through the program headers of a
//   file that has none.
// - Anything else, a missing or unreadable file, a damaged or lying header: no version. Every
//   offset taken from the file is checked against its size before it is read.
#include <cstdint>
#include <optional>
#include <string>

namespace zul {

struct FileVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t release = 0;
    uint16_t build = 0;

    bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> readFileVersion(const std::string& path);

// "5.40.4.2034": four unsigned decimal numbers without leading zeros.
std::string formatFileVersion(const FileVersion& version);

// Parses the four "."-separated numbers of a version text ("2.0.0.0"); each at most 65535.
std::optional<FileVersion> parseFileVersion(const std::string& text);

}  // namespace zul
