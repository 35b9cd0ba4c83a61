/*
 * Builds stored RAR 4 archives in memory: each add call appends a finished block (header with its
 * CRC, then the data), and bytes() puts those blocks between the signature, a main header and an
 * end block.
 */
#include "rar4_writer.h"

#include <fstream>
#include <stdexcept>

#include "rar5_writer.h"

namespace zul::test {
namespace {

constexpr uint32_t kDosTime = (43u << 25) | (11u << 21) | (14u << 16);  // 2023-11-14
constexpr unsigned kHostUnix = 3;
constexpr uint16_t kLongBlock = 0x8000;
constexpr uint16_t kDirectoryFlags = 0xE0;
constexpr uint16_t kLargeFile = 0x100;

// Little-endian, low byte first; put32 writes the low half and then the high half.
void put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The block's CRC: the low 16 bits of CRC-32 over everything from the type byte on.
std::string withCrc(const std::string& fromType) {
    std::string out;
    put16(out, crc32Update(0, fromType.data(), fromType.size()) & 0xFFFF);
    return out + fromType;
}

std::string fileBlock(const std::string& name, const std::string& data, uint32_t attributes,
                      uint16_t extraFlags) {
    std::string h;
    h.push_back(0x74);
    put16(h, kLongBlock | extraFlags);
    const bool large = extraFlags & kLargeFile;
    // The header size counts every header byte including the CRC: 32 fixed bytes plus the name, or
    // 40 with the large-file words, so "a.txt" gives 37.
    put16(h, static_cast<uint32_t>((large ? 40 : 32) + name.size()));
    // Sizes keep their low 32 bits, and packed equals unpacked because the data is stored as is.
    put32(h, static_cast<uint32_t>(data.size()));  // packed size
    put32(h, static_cast<uint32_t>(data.size()));  // unpacked size
    h.push_back(static_cast<char>(kHostUnix));
    put32(h, crc32Update(0, data.data(), data.size()));
    put32(h, kDosTime);
    h.push_back(29);    // version needed: 2.9
    h.push_back(0x30);  // method: stored
    put16(h, static_cast<uint32_t>(name.size()));
    put32(h, attributes);
    if (large) put32(h, 0), put32(h, 0);  // high words of the packed and unpacked sizes
    h += name;
    return withCrc(h) + data;
}

}  // namespace

void Rar4Writer::addFile(const std::string& name, std::string bytes, uint32_t mode) {
    // The mask drops any type bits the caller passed, so 0644 becomes 0100644, a regular file with
    // those permissions.
    blocks_.push_back(fileBlock(name, bytes, 0100000 | (mode & 07777), 0));
}

void Rar4Writer::addLargeFile(const std::string& name, std::string bytes) {
    blocks_.push_back(fileBlock(name, bytes, 0100644, kLargeFile));
}

void Rar4Writer::addDirectory(const std::string& name) {
    blocks_.push_back(fileBlock(name, {}, 040755, kDirectoryFlags));
}

void Rar4Writer::addSymlink(const std::string& name, const std::string& target) {
    blocks_.push_back(fileBlock(name, target, 0120777, 0));
}

void Rar4Writer::addRawBlock(const std::string& fromType) {
    blocks_.push_back(withCrc(fromType));
}

std::string Rar4Writer::bytes() const {
    // The explicit length keeps the trailing zero byte, which the plain literal constructor would
    // stop before.
    std::string out("Rar!\x1A\x07\x00", 7);
    std::string main;
    main.push_back(0x73);
    put16(main, 0);
    // 13 is the whole main block: CRC, type, flags and size take 7 bytes, and the two zero fields
    // take 6 more.
    put16(main, 13);
    put16(main, 0);
    put32(main, 0);
    out += withCrc(main);
    for (const auto& block : blocks_) out += block;
    std::string end;
    end.push_back(0x7B);
    put16(end, 0x4000);
    put16(end, 7);
    return out + withCrc(end);
}

void Rar4Writer::write(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string data = bytes();
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // This one check covers both a failed open and a failed write.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace zul::test
