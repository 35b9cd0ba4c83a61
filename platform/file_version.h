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

// The name the build stamps beside the version ("ZulUpdate", "UnRAR.dll", "zul-publish"), so
// that a program published or downloaded as one of them is known to be that one: all three carry
// the same version. Read from an ELF file's package-metadata note ("name"); empty for a file
// without one (PE files included: their version resource names no program here).
std::string stampedProgramName(const std::string& fileName);

// The names the build stamps.
inline constexpr char kUpdaterProgramName[] = "ZulUpdate";
inline constexpr char kRarLibraryProgramName[] = "UnRAR.dll";
inline constexpr char kPublisherProgramName[] = "zul-publish";

// "5.40.4.2034": four unsigned decimal numbers without leading zeros.
std::string formatFileVersion(const FileVersion& version);

// Parses the four "."-separated numbers of a version text ("2.0.0.0"); each at most 65535.
std::optional<FileVersion> parseFileVersion(const std::string& text);

}  // namespace zul
