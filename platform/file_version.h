#pragma once
// The file version of an executable or library, as major.minor.release.build: read from the
// version resource of a PE file (pe_file_version.h) or the package-metadata note of an ELF file
// (elf_file_version.h). Anything else, a missing or unreadable file, a damaged or lying header:
// no version.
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

// The file version as major.minor.release.build ("5.40.4.2034"), or "" for a file without one.
std::string GetFileVersionStr(const std::string& fileName);

// "5.40.4.2034": four unsigned decimal numbers without leading zeros.
std::string formatFileVersion(const FileVersion& version);

// Parses the four "."-separated numbers of a version text ("2.0.0.0"); each at most 65535.
std::optional<FileVersion> parseFileVersion(const std::string& text);

}  // namespace zul
