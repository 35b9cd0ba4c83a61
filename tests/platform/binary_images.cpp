/*
 * Builds small PE and ELF byte images in memory. Bytes grows with zero fill as fields are put at
 * absolute offsets. buildPeImage writes the headers and section table, then the resource tree, and
 * adds a version block only when a file version is given; the block fills the data entry the tree
 * left empty. The returned PeImage records each piece's offset. buildElfImage writes a header, two
 * notes, and optionally a program header and a section table aimed at the notes.
 */
#include "binary_images.h"

#include <string_view>

namespace zul::test {
namespace {

// Fields may be put in any order, and any gap reads as zero.
class Bytes {
public:
    explicit Bytes(bool bigEndian = false) : bigEndian_(bigEndian) {}

    void put(size_t at, uint64_t value, int width) {
        if (data.size() < at + width) data.resize(at + width, '\0');
        for (int i = 0; i < width; ++i) {
            // Little-endian puts the low byte first, big-endian the high byte: put(0, 0x1234, 2)
            // gives 34 12 or 12 34.
            int shift = 8 * (bigEndian_ ? width - 1 - i : i);
            data[at + i] = static_cast<char>((value >> shift) & 0xFF);
        }
    }
    void put16(size_t at, uint64_t v) { put(at, v, 2); }
    void put32(size_t at, uint64_t v) { put(at, v, 4); }
    void putText(size_t at, std::string_view text) {
        if (data.size() < at + text.size()) data.resize(at + text.size(), '\0');
        data.replace(at, text.size(), text);
    }
    void padTo(size_t size) {
        if (data.size() < size) data.resize(size, '\0');
    }

    std::string data;

private:
    bool bigEndian_;
};

constexpr size_t kPeHeader = 0x80;
constexpr size_t kResourceRaw = 0x400;
constexpr uint32_t kResourceRva = 0x2000;
// Set in a directory entry's offset word to mark that it points to another directory rather than
// to a data entry.
constexpr uint32_t kSubdirectory = 0x80000000;

// Resource tree: an icon (type 3) and, when asked, the version (type 16), each with one name
// and one language. Offsets are relative to the tree's start.
void putResourceTree(Bytes& b, const PeImageOptions& options, PeImage& image) {
    // Each directory is a 16-byte header with its ID-entry count at +14, followed by 8-byte
    // entries holding an ID and an offset.
    const size_t root = kResourceRaw;
    bool withVersion = options.fileVersion.has_value();
    // Without a version the count is 1, so the type-16 entry and its subdirectories are written
    // but never reached.
    b.put16(root + 14, withVersion ? 2 : 1);
    b.put32(root + 16, 3);
    b.put32(root + 20, kSubdirectory | 0x20);
    b.put32(root + 24, 16);
    b.put32(root + 28, kSubdirectory | 0x38);
    // name directories
    b.put16(root + 0x20 + 14, 1);
    b.put32(root + 0x20 + 16, 1);
    b.put32(root + 0x20 + 20, kSubdirectory | 0x50);
    b.put16(root + 0x38 + 14, 1);
    b.put32(root + 0x38 + 16, 1);
    b.put32(root + 0x38 + 20, kSubdirectory | 0x68);
    // language directories
    b.put16(root + 0x50 + 14, 1);
    b.put32(root + 0x50 + 16, 0x409);
    b.put32(root + 0x50 + 20, 0x80);
    b.put16(root + 0x68 + 14, 1);
    b.put32(root + 0x68 + 16, 0x804);
    b.put32(root + 0x68 + 20, 0x90);
    // data entries: icon bytes at 0xA0, version block at 0xA8
    b.put32(root + 0x80, kResourceRva + 0xA0);
    b.put32(root + 0x84, 4);
    b.put32(root + 0xA0, 0x11223344);
    image.resourceRoot = root;
    image.versionDataEntry = root + 0x90;
    image.versionBlock = root + 0xA8;
}

// Dereferences options.fileVersion, which buildPeImage sets before calling.
void putVersionBlock(Bytes& b, const PeImageOptions& options, PeImage& image) {
    const VersionNumbers& file = *options.fileVersion;
    const VersionNumbers& product = options.productVersion;
    const size_t at = image.versionBlock;
    constexpr std::u16string_view kKey = u"VS_VERSION_INFO";
    const size_t fixed = at + 40;
    // Three 16-bit words plus the 15-character key and its terminator make 38 bytes, padded to 40
    // so the 52-byte fixed part starts on a 32-bit boundary.
    const size_t length = 40 + 52;
    b.put16(at, length);
    b.put16(at + 2, 52);
    b.put16(at + 4, 0);
    for (size_t i = 0; i < kKey.size(); ++i) b.put16(at + 6 + 2 * i, kKey[i]);
    b.put16(at + 6 + 2 * kKey.size(), 0);
    b.put32(fixed, 0xFEEF04BD);
    b.put32(fixed + 4, 0x00010000);
    b.put32(fixed + 8, (uint32_t{file[0]} << 16) | file[1]);
    b.put32(fixed + 12, (uint32_t{file[2]} << 16) | file[3]);
    b.put32(fixed + 16, (uint32_t{product[0]} << 16) | product[1]);
    b.put32(fixed + 20, (uint32_t{product[2]} << 16) | product[3]);
    b.put32(fixed + 32, 0x40004);  // VOS_NT_WINDOWS32
    b.put32(fixed + 36, 2);        // VFT_DLL
    // Puts the block's RVA, 0x2000 + (0x4A8 - 0x400) = 0x20A8, and its size of 92 into the empty
    // data entry.
    b.put32(image.versionDataEntry, kResourceRva + (at - kResourceRaw));
    b.put32(image.versionDataEntry + 4, length);
    image.versionBlockEnd = fixed + 52;
}

}  // namespace

PeImage buildPeImage(const PeImageOptions& options) {
    Bytes b;
    PeImage image;
    b.putText(0, "MZ");
    b.put32(0x3C, kPeHeader);
    // Data directories start 96 bytes into the optional header, or 112 when wide. With 16
    // directories of 8 bytes, the optional header is 224 or 240 bytes.
    const size_t directories = options.wide ? 112 : 96;
    const size_t optionalSize = directories + 16 * 8;
    b.putText(kPeHeader, std::string_view("PE\0\0", 4));
    b.put16(kPeHeader + 4, options.wide ? 0x8664 : 0x14C);
    b.put16(kPeHeader + 6, 2);
    b.put16(kPeHeader + 20, optionalSize);
    b.put16(kPeHeader + 22, 0x2102);
    const size_t optional = kPeHeader + 24;
    b.put16(optional, options.wide ? 0x20B : 0x10B);
    b.put32(optional + directories - 4, 16);
    // The resource directory is data directory entry 2.
    image.resourceDirectoryEntry = optional + directories + 2 * 8;
    b.put32(image.resourceDirectoryEntry, kResourceRva);
    b.put32(image.resourceDirectoryEntry + 4, 0x200);
    // sections: .text (code, unrelated) and .rsrc
    const size_t sections = optional + optionalSize;
    b.putText(sections, ".text");
    b.put32(sections + 8, 0x10);
    b.put32(sections + 12, 0x1000);
    b.put32(sections + 16, 0x200);
    b.put32(sections + 20, 0x200);
    // Section headers are 40 bytes each. The raw .rsrc data at 0x400 maps to RVA 0x2000.
    image.resourceSectionHeader = sections + 40;
    b.putText(sections + 40, ".rsrc");
    b.put32(sections + 48, 0x120);
    b.put32(sections + 52, kResourceRva);
    b.put32(sections + 56, 0x200);
    b.put32(sections + 60, kResourceRaw);
    putResourceTree(b, options, image);
    if (options.fileVersion) putVersionBlock(b, options, image);
    b.padTo(kResourceRaw + 0x200);
    image.peHeader = kPeHeader;
    image.bytes = std::move(b.data);
    return image;
}

std::string buildElfImage(const ElfImageOptions& options) {
    Bytes b(options.bigEndian);
    const bool wide = options.wide;
    // wide picks the larger layout: 8-byte address and offset words and bigger headers.
    const int word = wide ? 8 : 4;
    b.putText(0,
              "\x7F"
              "ELF");
    b.put(4, wide ? 2 : 1, 1);
    b.put(5, options.bigEndian ? 2 : 1, 1);
    b.put(6, 1, 1);
    b.put16(16, 3);  // ET_DYN
    b.put16(18, wide ? 62 : 3);
    b.put32(20, 1);
    const size_t headerSize = wide ? 64 : 52;
    const size_t phSize = wide ? 56 : 32;
    const size_t shSize = wide ? 64 : 40;
    b.put16(wide ? 52 : 40, headerSize);

    // notes: a build ID first, then the package metadata
    const size_t notes = headerSize + phSize;
    // The notes start after room for one program header, whether or not one is written.
    b.put32(notes, 4);
    b.put32(notes + 4, 8);
    b.put32(notes + 8, 3);
    b.putText(notes + 12, std::string_view("GNU\0", 4));
    b.putText(notes + 16, "\x01\x02\x03\x04\x05\x06\x07\x08");
    const size_t package = notes + 24;
    // The size written next counts the terminating zero.
    std::string desc = options.packageJson + '\0';
    b.put32(package, 4);
    b.put32(package + 4, desc.size());
    b.put32(package + 8, 0xcafe1a7e);
    b.putText(package + 12, std::string_view("FDO\0", 4));
    b.putText(package + 16, desc);
    // Rounds up to 4 bytes. A 10-character text gives 11 bytes, ending at package + 27 and padded
    // to package + 28.
    const size_t notesEnd = (package + 16 + desc.size() + 3) / 4 * 4;
    b.padTo(notesEnd);

    if (options.programHeaders) {
        // Sets the program header offset, entry size and a count of one. The single PT_NOTE entry
        // spans both notes.
        b.put(wide ? 32 : 28, headerSize, word);
        b.put16(wide ? 54 : 42, phSize);
        b.put16(wide ? 56 : 44, 1);
        b.put32(headerSize, 4);  // PT_NOTE
        b.put(headerSize + (wide ? 8 : 4), notes, word);
        b.put(headerSize + (wide ? 32 : 16), notesEnd - notes, word);
        b.put(headerSize + (wide ? 48 : 28), 4, word);
    }
    if (options.sectionHeaders) {
        // The section table follows the notes: a zeroed first section, then one note section over
        // the same bytes.
        const size_t table = notesEnd;
        b.put(wide ? 40 : 32, table, word);
        b.put16(wide ? 58 : 46, shSize);
        b.put16(wide ? 60 : 48, 2);
        b.padTo(table + shSize);  // the null section
        const size_t note = table + shSize;
        b.put32(note + 4, 7);  // SHT_NOTE
        b.put(note + (wide ? 24 : 16), notes, word);
        b.put(note + (wide ? 32 : 20), notesEnd - notes, word);
        b.put(note + (wide ? 48 : 32), 4, word);
        b.padTo(note + shSize);
    }
    return std::move(b.data);
}

}  // namespace zul::test
