#include "file_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <vector>

namespace zul {
namespace {

// Reads byte ranges of an open file; a range that does not lie wholly inside the file fails.
class FileBytes {
public:
    explicit FileBytes(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        struct stat info {};
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
            size_ = static_cast<uint64_t>(info.st_size);
    }
    ~FileBytes() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    uint64_t size() const { return size_; }

    bool read(uint64_t offset, void* out, size_t count) const {
        if (offset > size_ || count > size_ - offset) return false;
        auto* bytes = static_cast<uint8_t*>(out);
        while (count > 0) {
            ssize_t got = ::pread(fd_, bytes, count, static_cast<off_t>(offset));
            if (got <= 0) return false;
            bytes += got;
            offset += static_cast<uint64_t>(got);
            count -= static_cast<size_t>(got);
        }
        return true;
    }

    std::vector<uint8_t> readBlock(uint64_t offset, uint64_t count) const {
        std::vector<uint8_t> block(static_cast<size_t>(count));
        if (!read(offset, block.data(), block.size())) block.clear();
        return block;
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

// Multi-byte fields of the file, in the file's byte order.
struct ByteOrder {
    bool bigEndian = false;

    uint64_t value(const uint8_t* p, int width) const {
        uint64_t result = 0;
        for (int i = 0; i < width; ++i) {
            int index = bigEndian ? i : width - 1 - i;
            result = (result << 8) | p[index];
        }
        return result;
    }
    uint16_t u16(const uint8_t* p) const { return static_cast<uint16_t>(value(p, 2)); }
    uint32_t u32(const uint8_t* p) const { return static_cast<uint32_t>(value(p, 4)); }
    uint64_t u64(const uint8_t* p) const { return value(p, 8); }
};

constexpr ByteOrder kLittle{false};

FileVersion versionFromWords(uint32_t high, uint32_t low) {
    return {static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high & 0xFFFF),
            static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low & 0xFFFF)};
}

// ---------------------------------------------------------------------------------------------
// PE: DOS header -> PE header -> optional header (resource data directory) -> section table
// (to map addresses to file offsets) -> resource tree type/name/language -> VS_VERSION_INFO.

constexpr uint32_t kResourceTypeVersion = 16;  // RT_VERSION
constexpr uint32_t kVersionResourceId = 1;     // VS_VERSION_INFO
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;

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
    uint32_t peOffset = kLittle.u32(&dos[0x3C]);
    std::array<uint8_t, 26> pe{};  // signature, file header, optional header magic
    if (!file_.read(peOffset, pe.data(), pe.size())) return false;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;
    uint16_t sectionCount = kLittle.u16(&pe[6]);
    uint16_t optionalSize = kLittle.u16(&pe[20]);
    uint16_t magic = kLittle.u16(&pe[24]);
    uint32_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
    if (directories == 0) return false;

    uint64_t optionalOffset = uint64_t{peOffset} + 24;
    std::array<uint8_t, 4> count{};
    // Resource table: the third data directory.
    uint32_t resourceEntry = directories + 2 * 8;
    if (resourceEntry + 8 > optionalSize) return false;
    if (!file_.read(optionalOffset + directories - 4, count.data(), count.size())) return false;
    if (kLittle.u32(count.data()) < 3) return false;
    std::array<uint8_t, 8> resource{};
    if (!file_.read(optionalOffset + resourceEntry, resource.data(), resource.size())) return false;
    resourceRva_ = kLittle.u32(&resource[0]);
    if (resourceRva_ == 0 || kLittle.u32(&resource[4]) == 0) return false;

    uint64_t tableOffset = optionalOffset + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        std::array<uint8_t, 40> header{};
        if (!file_.read(tableOffset + uint64_t{i} * header.size(), header.data(), header.size()))
            return false;
        sections_.push_back({kLittle.u32(&header[12]), kLittle.u32(&header[8]),
                             kLittle.u32(&header[16]), kLittle.u32(&header[20])});
    }
    return true;
}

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
    uint32_t entries = uint32_t{kLittle.u16(&header[12])} + kLittle.u16(&header[14]);
    for (uint32_t i = 0; i < entries; ++i) {
        std::array<uint8_t, 8> entry{};
        uint64_t entryRva = uint64_t{directoryRva} + 16 + uint64_t{i} * 8;
        if (entryRva > UINT32_MAX) return std::nullopt;
        if (!readAt(static_cast<uint32_t>(entryRva), entry.data(), entry.size()))
            return std::nullopt;
        uint32_t name = kLittle.u32(&entry[0]);
        if (!id || name == *id) return kLittle.u32(&entry[4]);
    }
    return std::nullopt;
}

std::optional<FileVersion> PeImage::version() const {
    auto typeEntry = findEntry(resourceRva_, kResourceTypeVersion);
    if (!typeEntry || !(*typeEntry & kSubdirectoryFlag)) return std::nullopt;
    uint32_t namesRva = resourceRva_ + (*typeEntry & ~kSubdirectoryFlag);
    auto nameEntry = findEntry(namesRva, kVersionResourceId);
    if (!nameEntry) nameEntry = findEntry(namesRva, std::nullopt);
    if (!nameEntry || !(*nameEntry & kSubdirectoryFlag)) return std::nullopt;
    auto languageEntry = findEntry(resourceRva_ + (*nameEntry & ~kSubdirectoryFlag), std::nullopt);
    if (!languageEntry || (*languageEntry & kSubdirectoryFlag)) return std::nullopt;
    std::array<uint8_t, 8> data{};
    if (!readAt(resourceRva_ + *languageEntry, data.data(), data.size())) return std::nullopt;
    return fixedInfo(kLittle.u32(&data[0]), kLittle.u32(&data[4]));
}

// VS_VERSION_INFO: length, value length, type, the key "VS_VERSION_INFO" in UTF-16 with its
// terminator, padding to a 32-bit boundary, then VS_FIXEDFILEINFO.
std::optional<FileVersion> PeImage::fixedInfo(uint32_t dataRva, uint32_t dataSize) const {
    constexpr std::u16string_view kKey = u"VS_VERSION_INFO";
    constexpr uint32_t kValueOffset = (6 + (kKey.size() + 1) * 2 + 3) & ~3u;
    constexpr uint32_t kNeeded = kValueOffset + kFixedInfoSize;
    if (dataSize < kNeeded) return std::nullopt;
    std::array<uint8_t, kNeeded> block{};
    if (!readAt(dataRva, block.data(), kNeeded)) return std::nullopt;
    if (kLittle.u16(&block[0]) < kNeeded || kLittle.u16(&block[2]) < kFixedInfoSize)
        return std::nullopt;
    for (size_t i = 0; i <= kKey.size(); ++i) {
        char16_t expected = i < kKey.size() ? kKey[i] : u'\0';
        if (kLittle.u16(&block[6 + i * 2]) != expected) return std::nullopt;
    }
    const uint8_t* fixed = &block[kValueOffset];
    if (kLittle.u32(fixed) != kFixedInfoSignature) return std::nullopt;
    return versionFromWords(kLittle.u32(fixed + 8), kLittle.u32(fixed + 12));
}

std::optional<FileVersion> readPeVersion(const FileBytes& file) {
    PeImage image(file);
    if (!image.load()) return std::nullopt;
    return image.version();
}

// ---------------------------------------------------------------------------------------------
// ELF: the package-metadata note, found through the section headers (SHT_NOTE) or, in a file
// without them, through the program headers (PT_NOTE).

constexpr uint32_t kSectionTypeNote = 7;  // SHT_NOTE
constexpr uint32_t kSegmentTypeNote = 4;  // PT_NOTE
constexpr uint32_t kPackageNoteType = 0xcafe1a7e;
constexpr uint64_t kMaxNoteArea = 1 << 20;  // note areas are small; a bigger one is a lie
constexpr int kMaxJsonDepth = 32;

// Reads JSON just far enough to find the text value of one key of the top-level object.
class JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    std::optional<std::string> topLevelString(std::string_view key) {
        skipBlanks();
        if (!consume('{')) return std::nullopt;
        std::optional<std::string> found;
        skipBlanks();
        if (consume('}')) return std::nullopt;
        for (;;) {
            std::string name;
            skipBlanks();
            if (!readString(name)) return std::nullopt;
            skipBlanks();
            if (!consume(':')) return std::nullopt;
            skipBlanks();
            if (name == key && peek() == '"') {
                std::string value;
                if (!readString(value)) return std::nullopt;
                if (!found) found = std::move(value);
            } else if (!skipValue(0)) {
                return std::nullopt;
            }
            skipBlanks();
            if (consume('}')) return found;
            if (!consume(',')) return std::nullopt;
        }
    }

private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool consume(char c) {
        if (peek() != c || pos_ >= text_.size()) return false;
        ++pos_;
        return true;
    }
    void skipBlanks() {
        while (pos_ < text_.size() && std::string_view(" \t\r\n").find(text_[pos_]) != npos) ++pos_;
    }

    // Escapes other than the plain ones only need to be stepped over: a version is ASCII.
    bool readString(std::string& out) {
        if (!consume('"')) return false;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) return false;
            char escaped = text_[pos_++];
            if (escaped == 'u') {
                if (pos_ + 4 > text_.size()) return false;
                pos_ += 4;
                out.push_back('?');
            } else {
                out.push_back(escaped);
            }
        }
        return false;
    }

    bool skipValue(int depth) {
        if (depth > kMaxJsonDepth) return false;
        char c = peek();
        if (c == '"') {
            std::string ignored;
            return readString(ignored);
        }
        if (c == '{' || c == '[') return skipContainer(c == '{' ? '}' : ']', depth);
        size_t start = pos_;
        while (pos_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[pos_]) == npos)
            ++pos_;
        return pos_ > start;
    }

    bool skipContainer(char close, int depth) {
        ++pos_;
        skipBlanks();
        if (consume(close)) return true;
        for (;;) {
            skipBlanks();
            if (close == '}') {
                std::string ignored;
                if (!readString(ignored)) return false;
                skipBlanks();
                if (!consume(':')) return false;
                skipBlanks();
            }
            if (!skipValue(depth + 1)) return false;
            skipBlanks();
            if (consume(close)) return true;
            if (!consume(',')) return false;
        }
    }

    static constexpr size_t npos = std::string_view::npos;
    std::string_view text_;
    size_t pos_ = 0;
};

std::optional<FileVersion> versionFromPackageJson(std::string_view json) {
    while (!json.empty() && json.back() == '\0') json.remove_suffix(1);
    auto version = JsonScanner(json).topLevelString("version");
    if (!version) return std::nullopt;
    return parseFileVersion(*version);
}

uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Walks the notes of one note area (name size, description size, type, name, description).
std::optional<FileVersion> packageVersionInNotes(const std::vector<uint8_t>& area, ByteOrder order,
                                                 uint64_t alignment) {
    alignment = alignment == 8 ? 8 : 4;
    uint64_t pos = 0;
    while (pos + 12 <= area.size()) {
        uint64_t nameSize = order.u32(&area[pos]);
        uint64_t descSize = order.u32(&area[pos + 4]);
        uint32_t type = order.u32(&area[pos + 8]);
        uint64_t nameAt = pos + 12;
        uint64_t descAt = nameAt + alignUp(nameSize, alignment);
        if (descAt + descSize > area.size()) return std::nullopt;
        std::string_view name(reinterpret_cast<const char*>(&area[nameAt]), nameSize);
        if (type == kPackageNoteType && name == std::string_view("FDO\0", 4)) {
            std::string_view desc(reinterpret_cast<const char*>(&area[descAt]), descSize);
            return versionFromPackageJson(desc);
        }
        pos = descAt + alignUp(descSize, alignment);
    }
    return std::nullopt;
}

// Where the header fields sit in the two ELF classes.
struct ElfLayout {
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
    uint64_t tableAt = order.value(header + (sections ? elf.shoff() : elf.phoff()), elf.word());
    uint16_t count = order.u16(header + (sections ? elf.shnum() : elf.phnum()));
    uint64_t entrySize = sections ? elf.shSize() : elf.phSize();
    uint32_t wantedType = sections ? kSectionTypeNote : kSegmentTypeNote;
    std::vector<NoteArea> areas;
    if (tableAt == 0 || tableAt >= file.size()) return areas;
    for (uint16_t i = 0; i < count; ++i) {
        std::array<uint8_t, 64> entry{};
        if (!file.read(tableAt + i * entrySize, entry.data(), entrySize)) break;
        uint32_t type = order.u32(&entry[sections ? 4 : 0]);
        if (type != wantedType) continue;
        auto field = [&](uint64_t at) { return order.value(&entry[at], elf.word()); };
        areas.push_back({field(sections ? elf.shOffset() : elf.phOffset()),
                         field(sections ? elf.shFileSize() : elf.phFileSize()),
                         field(sections ? elf.shAlign() : elf.phAlign())});
    }
    return areas;
}

std::optional<FileVersion> readElfVersion(const FileBytes& file) {
    std::array<uint8_t, 64> header{};
    if (!file.read(0, header.data(), 52)) return std::nullopt;
    if ((header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2))
        return std::nullopt;
    ElfLayout elf{header[4] == 2};
    ByteOrder order{header[5] == 2};
    if (!file.read(0, header.data(), elf.headerSize())) return std::nullopt;
    for (bool sections : {true, false}) {
        std::vector<NoteArea> areas = noteAreas(file, order, elf, header.data(), sections);
        for (const NoteArea& area : areas) {
            if (area.size > kMaxNoteArea) continue;
            std::vector<uint8_t> bytes = file.readBlock(area.offset, area.size);
            if (auto version = packageVersionInNotes(bytes, order, area.alignment)) return version;
        }
    }
    return std::nullopt;
}
}  // namespace

std::optional<FileVersion> readFileVersion(const std::string& path) {
    FileBytes file(path);
    std::array<uint8_t, 4> magic{};
    if (!file.read(0, magic.data(), magic.size())) return std::nullopt;
    if (magic[0] == 'M' && magic[1] == 'Z') return readPeVersion(file);
    if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
        return readElfVersion(file);
    return std::nullopt;
}

std::string formatFileVersion(const FileVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.release) + "." + std::to_string(v.build);
}

std::optional<FileVersion> parseFileVersion(const std::string& text) {
    std::array<uint16_t, 4> numbers{};
    size_t field = 0;
    size_t digits = 0;
    uint32_t value = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : '.';
        if (c == '.') {
            if (digits == 0 || field >= numbers.size()) return std::nullopt;
            numbers[field++] = static_cast<uint16_t>(value);
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<uint32_t>(c - '0');
            if (++digits > 5 || value > 0xFFFF) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (field != numbers.size()) return std::nullopt;
    return FileVersion{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace zul
