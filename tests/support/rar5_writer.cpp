/*
 * Writes stored RAR 5 archives and provides the CRC-32 that the RAR 4 writer also uses. Add calls
 * only record entries; write() emits the signature, the main header, each entry's header and data,
 * and then the end header. A header carries its data's CRC, so each entry's data is produced
 * twice, once for the CRC and once for writing, and generated data never sits whole in memory.
 */
#include "rar5_writer.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace zul::test {
namespace {

constexpr size_t kChunk = 1 << 20;
// Written with an explicit length of 8, since the literal contains a zero byte.
const char kSignature[] = "Rar!\x1A\x07\x01\x00";

std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

void putVint(std::string& out, uint64_t value) {
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 gives 0xAC
    // 0x02, and 0 still gives one zero byte.
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        out.push_back(static_cast<char>(value ? byte | 0x80 : byte));
    } while (value);
}

void putU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// CRC32, header size, then the body (type, flags, fields).
std::string block(const std::string& body) {
    std::string sized;
    // The size counts only the body, while the CRC covers both the size bytes and the body.
    putVint(sized, body.size());
    sized += body;
    std::string out;
    putU32(out, crc32Update(0, sized.data(), sized.size()));
    return out + sized;
}

std::string mainHeader() {
    std::string body;
    putVint(body, 1);  // main archive header
    putVint(body, 0);  // no extra area, no data
    putVint(body, 0);  // archive flags: not a volume, not solid
    return block(body);
}

std::string endHeader() {
    std::string body;
    putVint(body, 5);
    putVint(body, 0);
    putVint(body, 0);  // last volume
    return block(body);
}

std::string fileHeader(const std::string& name, bool directory, uint64_t size, uint32_t crc,
                       uint32_t time) {
    std::string body;
    putVint(body, 2);  // file header
    putVint(body, 2);  // a data area, empty for folders
    putVint(body, directory ? 0 : size);
    putVint(body, directory ? 0x01 | 0x02 : 0x02 | 0x04);  // directory / mtime / CRC32
    putVint(body, size);
    putVint(body, directory ? 040755 : 0100644);
    putU32(body, time);
    // Written only when the flags above announce a CRC, so a folder header has none.
    if (!directory) putU32(body, crc);
    putVint(body, 0);  // compression: version 0, stored
    putVint(body, 1);  // host: Unix
    putVint(body, name.size());
    body += name;
    return block(body);
}

// Runs the entry's data through `sink` in pieces.
template <typename Sink>
void forEachPiece(const std::string& bytes, uint64_t size, const Rar5Writer::Generator& generator,
                  Sink sink) {
    if (!generator) {
        sink(bytes.data(), bytes.size());
        return;
    }
    std::string buffer(kChunk, '\0');
    // Pieces are at most kChunk long: a 2.5 MiB file goes out as 1 MiB, 1 MiB and 0.5 MiB, all
    // through one reused buffer.
    for (uint64_t offset = 0; offset < size; offset += kChunk) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - offset));
        generator(offset, buffer.data(), n);
        sink(buffer.data(), n);
    }
}

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
    static const std::array<uint32_t, 256> table = makeCrcTable();
    const auto* p = static_cast<const unsigned char*>(data);
    // Inverting on entry and on exit lets calls chain: updating A's result with B equals the CRC
    // of A followed by B, starting from 0.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void Rar5Writer::addFile(const std::string& name, std::string bytes, bool wrongCrc) {
    uint64_t size = bytes.size();
    entries_.push_back({name, false, std::move(bytes), size, nullptr, wrongCrc, time_});
}

void Rar5Writer::addDirectory(const std::string& name) {
    entries_.push_back({name, true, {}, 0, nullptr, false, time_});
}

void Rar5Writer::addGeneratedFile(const std::string& name, uint64_t size, Generator generator) {
    entries_.push_back({name, false, {}, size, std::move(generator), false, time_});
}

void Rar5Writer::write(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(kSignature, 8);
    out << mainHeader();
    for (const auto& entry : entries_) {
        uint32_t crc = 0;
        // The generator must return the same bytes for an offset on both passes, or the written
        // CRC won't match the written data.
        forEachPiece(entry.bytes, entry.size, entry.generator,
                     [&](const char* data, size_t n) { crc = crc32Update(crc, data, n); });
        // Flipping every bit guarantees a CRC that differs from the true one.
        if (entry.wrongCrc) crc ^= 0xFFFFFFFFu;
        out << fileHeader(entry.name, entry.directory, entry.size, crc, entry.time);
        if (!entry.directory)
            forEachPiece(entry.bytes, entry.size, entry.generator,
                         [&](const char* data, size_t n) { out.write(data, n); });
    }
    out << endHeader();
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace zul::test
