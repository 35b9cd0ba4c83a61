/*
 * Finds the package-metadata note in an ELF file and pulls "version" or "name" out of its JSON.
 * The ELF header gives the class (32 or 64 bit) and the byte order, and ElfLayout maps the class
 * to field offsets. noteAreas lists the note areas of the section table, then of the program
 * table. Each area of at most 1 MiB is read whole, and packageNoteIn walks its notes. The first
 * matching note wins, and each public reader rereads the file on its own.
 */
#include "elf_file_version.h"

#include <array>
#include <string_view>
#include <vector>

#include "json_top_level_string.h"

namespace zul {
namespace {

// The package-metadata note, found through the section headers (SHT_NOTE) or, in a file without
// them, through the program headers (PT_NOTE).
constexpr uint32_t kSectionTypeNote = 7;  // SHT_NOTE
constexpr uint32_t kSegmentTypeNote = 4;  // PT_NOTE
constexpr uint32_t kPackageNoteType = 0xcafe1a7e;
// Areas larger than 1 MiB are skipped before any allocation.
constexpr uint64_t kMaxNoteArea = 1 << 20;  // note areas are small; a bigger one is a lie

uint64_t alignUp(uint64_t value, uint64_t alignment) {
    // Rounds up to a multiple. For example, alignUp(5, 4) = 8 and alignUp(4, 4) = 4.
    return (value + alignment - 1) / alignment * alignment;
}

// Walks the notes of one note area (name size, description size, type, name, description).
std::optional<std::string> packageNoteIn(const std::vector<uint8_t>& area, ByteOrder order,
                                         uint64_t alignment) {
    // Any alignment other than 8, including 0 and 1, is treated as 4.
    alignment = alignment == 8 ? 8 : 4;
    uint64_t pos = 0;
    // Each note starts with a 12-byte header of three 32-bit fields; a tail shorter than that ends
    // the walk.
    while (pos + 12 <= area.size()) {
        uint64_t nameSize = order.u32(&area[pos]);
        uint64_t descSize = order.u32(&area[pos + 4]);
        uint32_t type = order.u32(&area[pos + 8]);
        uint64_t nameAt = pos + 12;
        uint64_t descAt = nameAt + alignUp(nameSize, alignment);
        // A description that runs past the area abandons the whole area, and the caller moves on
        // to the next one.
        if (descAt + descSize > area.size()) return std::nullopt;
        std::string_view name(reinterpret_cast<const char*>(&area[nameAt]), nameSize);
        // The owner must be exactly four bytes, "FDO" plus its zero, so nameSize must be 4.
        if (type == kPackageNoteType && name == std::string_view("FDO\0", 4)) {
            std::string_view desc(reinterpret_cast<const char*>(&area[descAt]), descSize);
            while (!desc.empty() && desc.back() == '\0') desc.remove_suffix(1);
            return std::string(desc);
        }
        // For example, with nameSize 4, descSize 10 and alignment 4, the description starts at
        // pos+16 and the next note at pos+28.
        pos = descAt + alignUp(descSize, alignment);
    }
    return std::nullopt;
}

// Where the header fields sit in the two ELF classes.
struct ElfLayout {
    // Set from header byte 4 (value 2 means ELF64).
    bool wide;  // ELF64
    int word() const { return wide ? 8 : 4; }
    // ELF header
    uint64_t phoff() const { return wide ? 32 : 28; }
    uint64_t shoff() const { return wide ? 40 : 32; }
    uint64_t phnum() const { return wide ? 56 : 44; }
    uint64_t shnum() const { return wide ? 60 : 48; }
    uint64_t headerSize() const { return wide ? 64 : 52; }
    // section header: type, offset, size, alignment
    uint64_t shSize() const { return wide ? 64 : 40; }
    uint64_t shOffset() const { return wide ? 24 : 16; }
    uint64_t shFileSize() const { return wide ? 32 : 20; }
    uint64_t shAlign() const { return wide ? 48 : 32; }
    // program header: type, offset, file size, alignment
    uint64_t phSize() const { return wide ? 56 : 32; }
    uint64_t phOffset() const { return wide ? 8 : 4; }
    uint64_t phFileSize() const { return wide ? 32 : 16; }
    uint64_t phAlign() const { return wide ? 48 : 28; }
};

struct NoteArea {
    uint64_t offset;
    uint64_t size;
    uint64_t alignment;
};

// Note areas listed by one header table (sections or segments).
std::vector<NoteArea> noteAreas(const FileBytes& file, ByteOrder order, const ElfLayout& elf,
                                const uint8_t* header, bool sections) {
    // The table offset is word-sized (4 or 8 bytes) and the entry count is 16 bits. Both come from
    // the ELF header in the file's byte order.
    uint64_t tableAt = order.value(header + (sections ? elf.shoff() : elf.phoff()), elf.word());
    uint16_t count = order.u16(header + (sections ? elf.shnum() : elf.phnum()));
    uint64_t entrySize = sections ? elf.shSize() : elf.phSize();
    uint32_t wantedType = sections ? kSectionTypeNote : kSegmentTypeNote;
    std::vector<NoteArea> areas;
    // An offset of 0 means the file has no such table.
    if (tableAt == 0 || tableAt >= file.size()) return areas;
    for (uint16_t i = 0; i < count; ++i) {
        // 64 bytes hold the largest entry, an ELF64 section header.
        std::array<uint8_t, 64> entry{};
        // A table that runs past the end of the file stops the listing, but the areas already
        // found are kept.
        if (!file.read(tableAt + i * entrySize, entry.data(), entrySize)) break;
        // A section header's type follows its 4-byte name index, while a program header's type
        // comes first.
        uint32_t type = order.u32(&entry[sections ? 4 : 0]);
        if (type != wantedType) continue;
        auto field = [&](uint64_t at) { return order.value(&entry[at], elf.word()); };
        areas.push_back({field(sections ? elf.shOffset() : elf.phOffset()),
                         field(sections ? elf.shFileSize() : elf.phFileSize()),
                         field(sections ? elf.shAlign() : elf.phAlign())});
    }
    return areas;
}

}  // namespace

std::optional<std::string> readElfPackageMetadata(const FileBytes& file) {
    std::array<uint8_t, 64> header{};
    // Only 52 bytes, the ELF32 header size, are read at first, since the class in byte 4 is not
    // yet known. Byte 5 gives the byte order.
    if (!file.read(0, header.data(), 52)) return std::nullopt;
    if ((header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2))
        return std::nullopt;
    ElfLayout elf{header[4] == 2};
    ByteOrder order{header[5] == 2};
    // The header is read again at its full size once the class is known.
    if (!file.read(0, header.data(), elf.headerSize())) return std::nullopt;
    // Section headers come first; program headers are searched only when no section yields the
    // note.
    for (bool sections : {true, false}) {
        std::vector<NoteArea> areas = noteAreas(file, order, elf, header.data(), sections);
        for (const NoteArea& area : areas) {
            if (area.size > kMaxNoteArea) continue;
            // On a failed read readBlock returns an empty block, in which packageNoteIn finds no
            // note.
            std::vector<uint8_t> bytes = file.readBlock(area.offset, area.size);
            if (auto json = packageNoteIn(bytes, order, area.alignment)) return json;
        }
    }
    return std::nullopt;
}

std::optional<FileVersion> readElfFileVersion(const FileBytes& file) {
    const std::optional<std::string> json = readElfPackageMetadata(file);
    if (!json) return std::nullopt;
    const std::optional<std::string> version = topLevelJsonString(*json, "version");
    if (!version) return std::nullopt;
    // A version text that is not four numbers of at most 65535 gives no version.
    return parseFileVersion(*version);
}

std::string readElfProgramName(const FileBytes& file) {
    const std::optional<std::string> json = readElfPackageMetadata(file);
    if (!json) return {};
    // A missing or non-string "name" gives "".
    return topLevelJsonString(*json, "name").value_or(std::string());
}

}  // namespace zul
