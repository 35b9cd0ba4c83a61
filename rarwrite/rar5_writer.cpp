/*
 * Builds stored RAR 5 archives from a queue of entries: each add call records an entry with the
 * time and file mode in force at that moment, and nothing touches disk until write or
 * writeVolumes. Both of these write the signature and a main header, then for each entry a file
 * header followed by its bytes unchanged, then an end header. Every header is assembled as a byte
 * string of variable-length integers and little-endian 32-bit fields, and block wraps it with its
 * size and CRC.
 */
#include "rar5_writer.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace zul {
namespace {

constexpr size_t kChunk = 1 << 20;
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

// Seven bits per byte, lowest first, with 0x80 set on every byte but the last; 300 becomes 0xAC
// 0x02, and 0 still takes one byte because of the do-while.
void putVint(std::string& out, uint64_t value) {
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
    // The size vint counts the body alone, while the CRC covers that vint and the body; a 3-byte
    // body gives an 8-byte block.
    std::string sized;
    putVint(sized, body.size());
    sized += body;
    std::string out;
    putU32(out, crc32Update(0, sized.data(), sized.size()));
    return out + sized;
}

// volume: -1 for a single archive, else the volume's number from 0.
std::string mainHeader(int volume = -1) {
    std::string body;
    putVint(body, 1);  // main archive header
    putVint(body, 0);  // no extra area, no data
    if (volume < 0) {
        putVint(body, 0);  // archive flags: not a volume, not solid
    } else if (volume == 0) {
        putVint(body, 0x01);  // a volume; the first has no volume number
    } else {
        // Later volumes add flag 0x02 and then their number, so the second volume of a set writes
        // 0x03 followed by 1.
        putVint(body, 0x01 | 0x02);
        putVint(body, static_cast<uint64_t>(volume));
    }
    return block(body);
}

std::string endHeader(bool moreVolumes = false) {
    std::string body;
    putVint(body, 5);
    putVint(body, 0);
    putVint(body, moreVolumes ? 1 : 0);
    return block(body);
}

// splitFlags: 0x08 continued from the previous volume, 0x10 continued in the next one.
// The extra area of a symbolic link: one redirection record (type 5, Unix symlink).
std::string symlinkExtra(const std::string& target) {
    std::string record;
    putVint(record, 5);
    putVint(record, 1);  // Unix symbolic link
    putVint(record, 0);  // not a folder link
    putVint(record, target.size());
    record += target;
    std::string extra;
    putVint(extra, record.size());
    return extra + record;
}

std::string fileHeader(const std::string& name, bool directory, uint64_t size, uint32_t crc,
                       uint32_t time, uint64_t dataSize, unsigned splitFlags = 0,
                       const std::string& linkTarget = {}, uint32_t mode = 0644) {
    std::string extra = linkTarget.empty() ? std::string() : symlinkExtra(linkTarget);
    std::string body;
    putVint(body, 2);                                         // file header
    putVint(body, 2 | splitFlags | (extra.empty() ? 0 : 1));  // data area, extra area
    if (!extra.empty()) putVint(body, extra.size());
    putVint(body, dataSize);
    putVint(body, directory ? 0x01 | 0x02 : 0x02 | 0x04);  // directory / mtime / CRC32
    putVint(body, size);
    // Unix attributes: directories always get 040755 and symbolic links 0120777, while regular
    // files combine 0100000 with the entry's mode, so 0644 gives 0100644.
    putVint(body, directory ? 040755 : linkTarget.empty() ? 0100000 | mode : 0120777);
    putU32(body, time);
    // This matches the flags above: a directory header has no CRC field, and writing one would
    // shift every later field.
    if (!directory) putU32(body, crc);
    putVint(body, 0);  // compression: version 0, stored
    putVint(body, 1);  // host: Unix
    putVint(body, name.size());
    body += name;
    return block(body + extra);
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
    // write calls this twice per entry, once for the CRC and once for the data, so a generator
    // must give the same bytes for the same offset each time or the stored CRC will not match.
    for (uint64_t offset = 0; offset < size; offset += kChunk) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - offset));
        generator(offset, buffer.data(), n);
        sink(buffer.data(), n);
    }
}

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
    // The table is built once, on first use. The complement on entry and exit lets calls chain:
    // feeding a and then b, starting from 0, gives the CRC of a followed by b.
    static const std::array<uint32_t, 256> table = makeCrcTable();
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The size is taken from the bytes, and the current mode is captured, so a later setFileMode does
// not change this entry.
void Rar5Writer::addFile(const std::string& name, std::string bytes, bool wrongCrc) {
    Entry entry;
    entry.name = name;
    entry.size = bytes.size();
    entry.bytes = std::move(bytes);
    entry.wrongCrc = wrongCrc;
    entry.time = time_;
    entry.mode = mode_;
    entries_.push_back(std::move(entry));
}

void Rar5Writer::addDirectory(const std::string& name) {
    Entry entry;
    entry.name = name;
    entry.directory = true;
    entry.time = time_;
    entries_.push_back(std::move(entry));
}

void Rar5Writer::addSymlink(const std::string& name, const std::string& target) {
    Entry entry;
    entry.name = name;
    entry.linkTarget = target;
    entry.time = time_;
    entries_.push_back(std::move(entry));
}

void Rar5Writer::addGeneratedFile(const std::string& name, uint64_t size, Generator generator) {
    Entry entry;
    entry.name = name;
    entry.size = size;
    entry.generator = std::move(generator);
    entry.time = time_;
    entry.mode = mode_;
    entries_.push_back(std::move(entry));
}

std::vector<Rar5Writer::DataSpan> Rar5Writer::write(const std::string& path) const {
    std::vector<DataSpan> spans;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(kSignature, 8);
    out << mainHeader();
    for (const auto& entry : entries_) {
        // The header precedes the data but holds its CRC, so the data needs a full pass first; a
        // generated file is therefore generated twice.
        uint32_t crc = 0;
        forEachPiece(entry.bytes, entry.size, entry.generator,
                     [&](const char* data, size_t n) { crc = crc32Update(crc, data, n); });
        // Flipping every bit guarantees a CRC that differs from the real one, for a deliberately
        // damaged entry.
        if (entry.wrongCrc) crc ^= 0xFFFFFFFFu;
        out << fileHeader(entry.name, entry.directory, entry.size, crc, entry.time, entry.size, 0,
                          entry.linkTarget, entry.mode);
        if (entry.directory) continue;
        // tellp after the header is the offset of the first data byte. Directories get no span;
        // symbolic links get one of size 0.
        spans.push_back({entry.name, static_cast<uint64_t>(out.tellp()), entry.size});
        forEachPiece(entry.bytes, entry.size, entry.generator,
                     [&](const char* data, size_t n) { out.write(data, n); });
    }
    out << endHeader();
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
    return spans;
}

std::vector<std::string> Rar5Writer::writeVolumes(const std::string& base,
                                                  uint64_t dataPerVolume) const {
    std::vector<std::string> paths;
    std::ofstream out;
    uint64_t room = 0;
    // This closes the current volume with an end header saying whether another follows. Unless
    // closing, it then opens the next part file, numbered from 1, with a fresh room of
    // dataPerVolume bytes.
    auto nextVolume = [&](bool closing) {
        if (out.is_open()) {
            out << endHeader(!closing);
            out.close();
            if (!out) throw std::runtime_error("cannot write " + paths.back());
        }
        if (closing) return;
        paths.push_back(base + ".part" + std::to_string(paths.size() + 1) + ".rar");
        out.open(paths.back(), std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + paths.back());
        out.write(kSignature, 8);
        out << mainHeader(static_cast<int>(paths.size()) - 1);
        room = dataPerVolume;
    };
    nextVolume(false);
    for (const auto& entry : entries_) {
        if (entry.generator) throw std::logic_error("volumes hold only in-memory files");
        uint32_t fileCrc = crc32Update(0, entry.bytes.data(), entry.bytes.size());
        if (entry.wrongCrc) fileCrc ^= 0xFFFFFFFFu;
        uint64_t done = 0;
        // This is a do-while, so entries with no bytes, such as directories, still get one header.
        // With dataPerVolume 4, a 10-byte file becomes parts of 4, 4 and 2 bytes in three volumes,
        // with split flags 0x10, 0x18 and 0x08.
        do {
            // A volume opens only when another part must be written, so data that exactly fills
            // the last volume leaves no empty volume behind.
            if (room == 0) nextVolume(false);
            uint64_t part = std::min<uint64_t>(room, entry.bytes.size() - done);
            bool last = done + part == entry.bytes.size();
            unsigned split = (done > 0 ? 0x08 : 0) | (last ? 0 : 0x10);
            // Parts before the last carry the CRC of their own data, the last the file's.
            uint32_t crc = last ? fileCrc : crc32Update(0, entry.bytes.data() + done, part);
            out << fileHeader(entry.name, entry.directory, entry.size, crc, entry.time, part, split,
                              {}, entry.mode);
            out.write(entry.bytes.data() + done, static_cast<std::streamsize>(part));
            done += part;
            room -= part;
        } while (done < entry.bytes.size());
    }
    nextVolume(true);
    return paths;
}

}  // namespace zul
