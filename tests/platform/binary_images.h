#pragma once
// Small executable images written by the tests themselves: PE files with or without a version
// resource, and ELF files with a package-metadata note.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zul::test {

using VersionNumbers = std::array<uint16_t, 4>;

struct PeImageOptions {
    bool wide = false;  // PE32+ instead of PE32
    std::optional<VersionNumbers> fileVersion;
    VersionNumbers productVersion{9, 8, 7, 6};
};

struct PeImage {
    std::string bytes;
    // Offsets of fields that tests damage.
    size_t peHeader = 0;
    size_t resourceDirectoryEntry = 0;  // data directory entry of the resource table
    size_t resourceSectionHeader = 0;
    size_t resourceRoot = 0;      // file offset of the resource tree
    size_t versionDataEntry = 0;  // file offset of the version's data entry
    size_t versionBlock = 0;      // file offset of VS_VERSION_INFO
    size_t versionBlockEnd = 0;   // file offset just after VS_FIXEDFILEINFO
};

PeImage buildPeImage(const PeImageOptions& options);

struct ElfImageOptions {
    bool wide = true;  // ELF64 instead of ELF32
    bool bigEndian = false;
    bool sectionHeaders = true;
    bool programHeaders = true;
    std::string packageJson = R"({"type":"zulupdate","version":"5.40.4.2035"})";
};

std::string buildElfImage(const ElfImageOptions& options);

}  // namespace zul::test
