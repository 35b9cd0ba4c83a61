/*
 * Walks a PE file's headers to its version resource and returns the fixed file version found
 * there. readPeFileVersion builds a PeImage and calls load, which reads the headers, keeps the
 * resource table's address and records the section table. It then calls version, which descends
 * the resource tree by type, name and language and hands the data found to fixedInfo to check and
 * decode. Every read inside the image goes through readAt, which maps an image address to a file
 * offset by the recorded sections, so load must succeed before version is asked. A failed read or
 * a field out of shape yields nothing.
 */
#include "pe_file_version.h"

#include <array>
#include <string_view>
#include <vector>

namespace zul {
namespace {

// The high word holds the first two parts and the low word the last two; a high word of 0x00030001
// gives 3 and then 1.
FileVersion versionFromWords(uint32_t high, uint32_t low) {
    return {static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high & 0xFFFF),
            static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low & 0xFFFF)};
}

// DOS header -> PE header -> optional header (resource data directory) -> section table
// (to map addresses to file offsets) -> resource tree type/name/language -> VS_VERSION_INFO.

constexpr uint32_t kResourceTypeVersion = 16;  // RT_VERSION
constexpr uint32_t kVersionResourceId = 1;     // VS_VERSION_INFO
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;

// Where a section sits in the loaded image and in the file, as read from its 40-byte section
// header.
struct PeSection {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

class PeImage {
public:
    explicit PeImage(const FileBytes& file) : file_(file) {}

    bool load();
    std::optional<FileVersion> version() const;

private:
    bool mapAddress(uint32_t rva, uint32_t count, uint64_t& offset) const;
    bool readAt(uint32_t rva, void* out, uint32_t count) const;
    std::optional<uint32_t> findEntry(uint32_t directoryRva, std::optional<uint32_t> id) const;
    std::optional<FileVersion> fixedInfo(uint32_t dataRva, uint32_t dataSize) const;

    const FileBytes& file_;
    uint32_t resourceRva_ = 0;
    std::vector<PeSection> sections_;
};

bool PeImage::load() {
    std::array<uint8_t, 64> dos{};
    if (!file_.read(0, dos.data(), dos.size())) return false;
    // Offset 0x3C of the DOS header holds the file offset of the PE signature.
    uint32_t peOffset = kLittleEndian.u32(&dos[0x3C]);
    std::array<uint8_t, 26> pe{};  // signature, file header, optional header magic
    if (!file_.read(peOffset, pe.data(), pe.size())) return false;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;
    // After the 4-byte signature, the file header gives the section count at 6 and the optional
    // header's size at 20; the optional header's magic follows at 24.
    uint16_t sectionCount = kLittleEndian.u16(&pe[6]);
    uint16_t optionalSize = kLittleEndian.u16(&pe[20]);
    uint16_t magic = kLittleEndian.u16(&pe[24]);
    // The data directories start 112 bytes into the optional header for magic 0x20B and 96 bytes
    // in for 0x10B; any other magic is refused.
    uint32_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
    if (directories == 0) return false;

    uint64_t optionalOffset = uint64_t{peOffset} + 24;
    std::array<uint8_t, 4> count{};
    // Resource table: the third data directory.
    uint32_t resourceEntry = directories + 2 * 8;
    // Each directory is 8 bytes, an address and a size; for magic 0x20B the resource entry sits at
    // 128, so the optional header must be at least 136 bytes.
    if (resourceEntry + 8 > optionalSize) return false;
    // The count of data directories is the 4 bytes just before them; fewer than three means there
    // is no resource entry.
    if (!file_.read(optionalOffset + directories - 4, count.data(), count.size())) return false;
    if (kLittleEndian.u32(count.data()) < 3) return false;
    std::array<uint8_t, 8> resource{};
    if (!file_.read(optionalOffset + resourceEntry, resource.data(), resource.size())) return false;
    resourceRva_ = kLittleEndian.u32(&resource[0]);
    // An absent or empty resource table means there is no version to read.
    if (resourceRva_ == 0 || kLittleEndian.u32(&resource[4]) == 0) return false;

    // The section table starts right after the optional header, at whatever size that header
    // declares.
    uint64_t tableOffset = optionalOffset + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        std::array<uint8_t, 40> header{};
        if (!file_.read(tableOffset + uint64_t{i} * header.size(), header.data(), header.size()))
            return false;
        sections_.push_back({kLittleEndian.u32(&header[12]), kLittleEndian.u32(&header[8]),
                             kLittleEndian.u32(&header[16]), kLittleEndian.u32(&header[20])});
    }
    return true;
}

// Takes the first section, in table order, whose raw data holds the whole range of count bytes at
// rva; only the raw size bounds it.
bool PeImage::mapAddress(uint32_t rva, uint32_t count, uint64_t& offset) const {
    for (const PeSection& section : sections_) {
        if (rva < section.virtualAddress) continue;
        uint64_t within = uint64_t{rva} - section.virtualAddress;
        if (within + count > section.rawSize) continue;
        offset = uint64_t{section.rawOffset} + within;
        return true;
    }
    return false;
}

bool PeImage::readAt(uint32_t rva, void* out, uint32_t count) const {
    uint64_t offset = 0;
    return mapAddress(rva, count, offset) && file_.read(offset, out, count);
}

// The OffsetToData of the directory entry with the given ID, or of the first entry when no ID
// is asked for.
std::optional<uint32_t> PeImage::findEntry(uint32_t directoryRva,
                                           std::optional<uint32_t> id) const {
    std::array<uint8_t, 16> header{};
    if (!readAt(directoryRva, header.data(), header.size())) return std::nullopt;
    // Named and ID entries are counted together, and the 16-bit counts are widened before they are
    // added.
    uint32_t entries = uint32_t{kLittleEndian.u16(&header[12])} + kLittleEndian.u16(&header[14]);
    for (uint32_t i = 0; i < entries; ++i) {
        std::array<uint8_t, 8> entry{};
        uint64_t entryRva = uint64_t{directoryRva} + 16 + uint64_t{i} * 8;
        // Keeps the entry's address within 32 bits before it is narrowed.
        if (entryRva > UINT32_MAX) return std::nullopt;
        if (!readAt(static_cast<uint32_t>(entryRva), entry.data(), entry.size()))
            return std::nullopt;
        uint32_t name = kLittleEndian.u32(&entry[0]);
        // The name field is compared as the whole raw 32-bit value.
        if (!id || name == *id) return kLittleEndian.u32(&entry[4]);
    }
    return std::nullopt;
}

std::optional<FileVersion> PeImage::version() const {
    auto typeEntry = findEntry(resourceRva_, kResourceTypeVersion);
    // Entry offsets are relative to the resource table's start; the high bit marks a subdirectory,
    // which an entry at the type level must be.
    if (!typeEntry || !(*typeEntry & kSubdirectoryFlag)) return std::nullopt;
    uint32_t namesRva = resourceRva_ + (*typeEntry & ~kSubdirectoryFlag);
    auto nameEntry = findEntry(namesRva, kVersionResourceId);
    // When no name entry carries ID 1, the first name entry is used instead.
    if (!nameEntry) nameEntry = findEntry(namesRva, std::nullopt);
    if (!nameEntry || !(*nameEntry & kSubdirectoryFlag)) return std::nullopt;
    auto languageEntry = findEntry(resourceRva_ + (*nameEntry & ~kSubdirectoryFlag), std::nullopt);
    // The first language is taken, and it must lead to a data entry, not another subdirectory.
    if (!languageEntry || (*languageEntry & kSubdirectoryFlag)) return std::nullopt;
    std::array<uint8_t, 8> data{};
    // A data entry starts with the data's address and size; the address is image-relative, not
    // resource-relative, so it goes to fixedInfo as it is.
    if (!readAt(resourceRva_ + *languageEntry, data.data(), data.size())) return std::nullopt;
    return fixedInfo(kLittleEndian.u32(&data[0]), kLittleEndian.u32(&data[4]));
}

// VS_VERSION_INFO: length, value length, type, the key "VS_VERSION_INFO" in UTF-16 with its
// terminator, padding to a 32-bit boundary, then VS_FIXEDFILEINFO.
std::optional<FileVersion> PeImage::fixedInfo(uint32_t dataRva, uint32_t dataSize) const {
    constexpr std::u16string_view kKey = u"VS_VERSION_INFO";
    // Worked: a 6-byte header, then 16 UTF-16 units of key and terminator (32 bytes), rounded up
    // to a multiple of 4, give 40, so kNeeded is 92.
    constexpr uint32_t kValueOffset = (6 + (kKey.size() + 1) * 2 + 3) & ~3u;
    constexpr uint32_t kNeeded = kValueOffset + kFixedInfoSize;
    if (dataSize < kNeeded) return std::nullopt;
    std::array<uint8_t, kNeeded> block{};
    if (!readAt(dataRva, block.data(), kNeeded)) return std::nullopt;
    // The block's own length and its value length must both cover what is read here.
    if (kLittleEndian.u16(&block[0]) < kNeeded || kLittleEndian.u16(&block[2]) < kFixedInfoSize)
        return std::nullopt;
    // Checks the key unit by unit, terminator included, starting after the three 16-bit header
    // fields.
    for (size_t i = 0; i <= kKey.size(); ++i) {
        char16_t expected = i < kKey.size() ? kKey[i] : u'\0';
        if (kLittleEndian.u16(&block[6 + i * 2]) != expected) return std::nullopt;
    }
    const uint8_t* fixed = &block[kValueOffset];
    if (kLittleEndian.u32(fixed) != kFixedInfoSignature) return std::nullopt;
    // The two file version words follow the signature and the structure version, at offsets 8 and
    // 12.
    return versionFromWords(kLittleEndian.u32(fixed + 8), kLittleEndian.u32(fixed + 12));
}

}  // namespace

// A header that fails to load gives nothing before the resource tree is touched.
std::optional<FileVersion> readPeFileVersion(const FileBytes& file) {
    PeImage image(file);
    if (!image.load()) return std::nullopt;
    return image.version();
}

}  // namespace zul
