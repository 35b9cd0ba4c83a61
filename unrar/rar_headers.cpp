/*
 * Reads the headers of one RAR volume without unpacking anything, and fills RarVolumeInfo with the
 * archive flags, one header per entry, whether another volume follows, and whether the volume is
 * damaged or has encrypted headers. readRarVolume finds the RAR 4 or RAR 5 signature, possibly
 * after a self-extractor stub, then walks block by block. Each header is read with a small first
 * guess, read again whole when it is longer, and checked against its CRC (in RAR 4 only file
 * blocks act on that check). Data areas are skipped by position. RAR 5 fields are translated into
 * the RAR 4 flag word, so callers see one form; damage stops the walk and keeps what was read.
 */
#include "rar_headers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "dos_time.h"
#include "unique_fd.h"
#include "unrar_interface.h"

namespace zul::unrar {
namespace {

const unsigned char kRar4Signature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const unsigned char kRar5Signature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
// Self-extracting archives carry the signature after an executable stub.
constexpr size_t kSignatureSearchLimit = 1 << 20;

// A read-only descriptor of the volume with its size taken once at open; the size stays 0 when
// open or fstat fails, so walks bounded by it read nothing.
class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_.valid() && ::fstat(fd_.get(), &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    bool ok() const { return fd_.valid(); }
    uint64_t size() const { return size_; }
    // Exactly n bytes at offset, or an empty string.
    std::string read(uint64_t offset, size_t n) const {
        std::string out(n, '\0');
        size_t done = 0;
        while (done < n) {
            // pread keeps no shared file position, so reads at any offset need no seeking; a short
            // read goes on, while an error or end of file returns empty, which callers take as
            // truncation.
            ssize_t got = ::pread(fd_.get(), out.data() + done, n - done, offset + done);
            if (got <= 0) return {};
            done += static_cast<size_t>(got);
        }
        return out;
    }

private:
    UniqueFd fd_;
    uint64_t size_ = 0;
};

// Most headers are shorter than this: reading that much at once reads a whole header with one
// call, a longer one takes a second.
constexpr size_t kHeaderGuess = 256;

// Callers only pass pos below the size, so the subtraction cannot wrap; near the end the guess
// shrinks to what is left, e.g. 100 bytes left gives 100.
size_t headerGuess(const File& file, uint64_t pos) {
    return static_cast<size_t>(std::min<uint64_t>(file.size() - pos, kHeaderGuess));
}

// Each byte goes through unsigned char first, so a byte above 0x7F cannot sign-extend into the
// higher bits.
uint32_t le32(const std::string& b, size_t at) {
    auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}
// zlib's CRC-32 started from 0; RAR 4 compares its low 16 bits, RAR 5 all 32.
uint32_t crcOf(const std::string& b, size_t from, size_t n) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(b.data() + from), static_cast<uInt>(n)));
}

bool isValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // The lead byte gives the sequence length (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx
        // 4); any other lead, a sequence cut by the end, or a continuation byte not of the form
        // 10xxxxxx makes the name invalid.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Decodes the lead bits and then six bits per continuation byte, e.g. C3 A9 gives (0x03 << 6) |
// 0x29 = 0xE9. Any other lead counts as four bytes, and a sequence cut by the end keeps the bits
// read so far.
std::u32string utf8ToUtf32(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Names without a Unicode form: UTF-8 when they are valid UTF-8, else one character per byte.
std::u32string decodePlainName(const std::string& bytes) {
    if (isValidUtf8(bytes)) return utf8ToUtf32(bytes);
    std::u32string out;
    // Each byte becomes the code point of equal value, which reads the name as Latin-1.
    for (unsigned char c : bytes) out.push_back(c);
    return out;
}

// Backslashes become "/", so a later split on "/" sees the folder boundaries of names stored with
// Windows separators.
std::u32string withSlashes(std::u32string name) {
    for (auto& c : name)
        if (c == U'\\') c = U'/';
    return name;
}

// Puts n, capped at 6, into bits 5 to 7: n = 9 gives 6 << 5 = 0xC0, which stays below 0xE0, the
// directory value.
uint32_t dictionaryBits(unsigned n) {
    return (n > 6 ? 6u : n) << 5;
}

// ---- RAR 4 ----------------------------------------------------------------------------

constexpr unsigned kRar4Main = 0x73, kRar4File = 0x74, kRar4Service = 0x7A, kRar4End = 0x7B;

// Block flags of RAR 4. The low byte of a file block's flags is the library's RHDF_* word as it
// stands; the main block's nine low bits are the ROADF_* archive flags.
constexpr uint16_t kRar4FileFlagsMask = 0xFF;
constexpr uint16_t kRar4ArchiveFlagsMask = 0x1FF;
// Past a main block with this flag the headers cannot be read without the password, so the walk
// stops there.
constexpr uint16_t kRar4MainHeadersEncrypted = 0x80;
// End-block flag: another volume follows this one.
constexpr uint16_t kRar4EndNextVolume = 0x01;
constexpr uint16_t kRar4LargeSizes = 0x100;   // file block: high words of both sizes follow
constexpr uint16_t kRar4UnicodeName = 0x200;  // file block: the name has a Unicode form
constexpr uint16_t kRar4LongBlock = 0x8000;   // other blocks: a data size follows the header

// The header must hold its fixed fields: 32 bytes, 40 with the high size words.
bool rar4FileHeaderFits(const std::string& h, uint16_t flags) {
    return h.size() >= ((flags & kRar4LargeSizes) ? 40u : 32u);
}

// The fixed offsets count from the 7 bytes every block starts with (CRC, type, flags, size);
// rar4FileHeaderFits has already checked that the fixed fields are there. A name field shorter
// than nameSize claims is kept as far as it goes, since substr stops at the end.
RarFileHeader parseRar4File(const std::string& h, uint16_t flags) {
    RarFileHeader f;
    uint64_t packLow = le32(h, 7), unpLow = le32(h, 11);
    f.hostOS = static_cast<unsigned char>(h[15]);
    f.crc = le32(h, 16);
    f.hasCrc = true;
    f.dosTime = le32(h, 20);
    f.unpVer = static_cast<unsigned char>(h[24]);
    f.method = static_cast<unsigned char>(h[25]);
    uint16_t nameSize = le16(h, 26);
    f.attributes = le32(h, 28);
    size_t at = 32;
    uint64_t packHigh = 0, unpHigh = 0;
    if (flags & kRar4LargeSizes) {
        packHigh = le32(h, 32);
        unpHigh = le32(h, 36);
        at = 40;
    }
    // Sizes of 4 GiB and more carry a high word: packHigh 1 and packLow 16 give 0x100000010.
    f.packSize = packHigh << 32 | packLow;
    f.unpSize = unpHigh << 32 | unpLow;
    std::string field = h.substr(at, nameSize);
    f.name = withSlashes((flags & kRar4UnicodeName) ? decodeRar4UnicodeName(field)
                                                    : decodePlainName(field));
    // Only the low byte of the block flags is kept, the part that is the library's RHDF word;
    // higher bits such as the Unicode-name flag are dropped.
    f.flags = flags & kRar4FileFlagsMask;
    f.directory = (flags & RHDF_DICTMASK) == RHDF_DIRECTORY;
    f.encrypted = flags & RHDF_ENCRYPTED;
    return f;
}

uint32_t rar4ArchiveFlags(uint16_t mainFlags) {
    // The main-header flags of RAR 4 are the archive flags of the open record, bit for bit.
    return mainFlags & kRar4ArchiveFlagsMask;
}

// Walks the blocks from just past the signature; fewer than the 7 common header bytes left ends
// the walk as after the last block.
int readRar4(const File& file, uint64_t pos, RarVolumeInfo& info) {
    while (pos + 7 <= file.size()) {
        std::string h = file.read(pos, headerGuess(file, pos));
        // A read that gives fewer bytes than the file size promised marks the volume damaged and
        // keeps what was gathered.
        if (h.size() < 7) return info.damaged = true, 0;
        uint16_t headCrc = le16(h, 0), flags = le16(h, 3), headSize = le16(h, 5);
        unsigned type = static_cast<unsigned char>(h[2]);
        // A header size below the 7 common bytes, or one reaching past the end of the file, cannot
        // be a block.
        if (headSize < 7 || pos + headSize > file.size()) return info.damaged = true, 0;
        // The first guess already holds a short header; a longer one is read again whole.
        if (headSize <= h.size())
            h.resize(headSize);
        else
            h = file.read(pos, headSize);
        if (h.size() != headSize) return info.damaged = true, 0;
        uint64_t dataSize = 0;
        // File and service blocks keep the packed size at offset 7 (high word at 32 with large
        // sizes); other blocks carry a data size only with the long-block flag.
        if (type == kRar4File || type == kRar4Service) {
            if (!rar4FileHeaderFits(h, flags)) return info.damaged = true, 0;
            dataSize = static_cast<uint64_t>((flags & kRar4LargeSizes) ? le32(h, 32) : 0) << 32 |
                       le32(h, 7);
        } else if ((flags & kRar4LongBlock) && headSize >= 11) {
            dataSize = le32(h, 7);
        }
        // RAR 4 stores only the low 16 bits of the CRC over everything after the CRC field.
        bool crcOk = (crcOf(h, 2, headSize - 2) & 0xFFFF) == headCrc;
        if (type == kRar4Main) {
            info.archiveFlags = rar4ArchiveFlags(flags);
            // Nothing after an encrypted main header can be parsed, so the walk stops with the
            // flag set.
            if (flags & kRar4MainHeadersEncrypted) return info.headersEncrypted = true, 0;
        } else if (type == kRar4File) {
            if (!crcOk) return info.damaged = true, 0;
            info.files.push_back(parseRar4File(h, flags));
        } else if (type == kRar4Service) {
            // A service block whose bytes at offset 32 read "CMT" marks the archive as having a
            // comment.
            if (h.size() >= 35 && h.compare(32, 3, "CMT") == 0) info.archiveFlags |= ROADF_COMMENT;
        } else if (type == kRar4End) {
            // Stopping at the end block ignores anything after it in the file.
            info.continues = flags & kRar4EndNextVolume;
            return 0;
        }
        // Data that runs past the end of the file: checked without overflowing the sum.
        if (dataSize > file.size() - pos - headSize) return info.damaged = true, 0;
        pos += headSize + dataSize;
    }
    // Old volumes may end without an end block: a split last file says that more follows.
    if (!info.files.empty() && info.files.back().splitAfter()) info.continues = true;
    return 0;
}

// ---- RAR 5 ----------------------------------------------------------------------------

// Reads variable-length integers and fixed fields from one header, bounds-checked.
class Rar5Cursor {
public:
    // Reads only within [at, end) of one header, so callers can read a whole header's fields and
    // check ok() once at the end.
    Rar5Cursor(const std::string& b, size_t at, size_t end) : b_(b), at_(at), end_(end) {}
    uint64_t vint() {
        uint64_t v = 0;
        // Seven bits per byte, lowest group first, a set high bit meaning more follows: 0x85 0x01
        // gives 5 | 1 << 7 = 133. At most ten bytes are read, enough for 64 bits; more fails.
        for (int shift = 0; shift < 70; shift += 7) {
            if (at_ >= end_) return fail();
            unsigned char c = b_[at_++];
            v |= static_cast<uint64_t>(c & 0x7F) << shift;
            if (!(c & 0x80)) return v;
        }
        return fail();
    }
    uint32_t u32() {
        if (at_ + 4 > end_) return static_cast<uint32_t>(fail());
        uint32_t v = le32(b_, at_);
        at_ += 4;
        return v;
    }
    std::string bytes(uint64_t n) {
        // n is compared with the bytes left rather than at_ + n with end_, so a huge n cannot
        // overflow the sum.
        if (n > end_ - at_) return fail(), std::string();
        std::string s = b_.substr(at_, n);
        at_ += n;
        return s;
    }
    void skip(uint64_t n) { n > end_ - at_ ? (void)fail() : (void)(at_ += n); }
    size_t at() const { return at_; }
    size_t left() const { return end_ - at_; }
    bool ok() const { return ok_; }

private:
    // ok_ stays false for good and at_ moves to end_, so left() is 0 and every later read fails at
    // once with 0 or empty.
    uint64_t fail() {
        ok_ = false;
        at_ = end_;
        return 0;
    }
    const std::string& b_;
    size_t at_, end_;
    bool ok_ = true;
};

constexpr uint64_t kRar5Main = 1, kRar5File = 2, kRar5Service = 3, kRar5Crypt = 4, kRar5End = 5;

// Windows file times count 100 ns ticks since 1601; dividing by 10^7 gives seconds, and
// 11644473600 seconds lie between 1601 and 1970.
int64_t fileTimeToUnix(uint64_t windowsFileTime) {
    return static_cast<int64_t>(windowsFileTime / 10000000ULL) - 11644473600LL;
}

// Each extra record is a size, covering type and body, then a type; the cursor is a copy, so
// reading here never moves the caller's. Type 1 sets encryption, type 2 with hash type 0 a BLAKE2
// hash, type 3 times, whose flag 0x02 says a modification time is stored, as Unix seconds with
// 0x01 or else as a Windows file time.
void parseRar5Extra(Rar5Cursor c, RarFileHeader& f) {
    while (c.ok()) {
        uint64_t size = c.vint();
        // A zero size, or one reaching past the header, ends the walk and keeps what was already
        // set.
        if (!c.ok() || size == 0) return;
        if (size > c.left()) return;
        size_t recordEnd = c.at() + size;
        uint64_t type = c.vint();
        if (type == 1) {
            f.encrypted = true;
        } else if (type == 2) {
            if (c.vint() == 0) f.hasBlake2 = true;
        } else if (type == 3) {
            uint64_t timeFlags = c.vint();
            if (timeFlags & 0x02) {
                if (timeFlags & 0x01) {
                    f.dosTime = unixTimeToDosTime(c.u32());
                } else {
                    uint64_t lo = c.u32(), hi = c.u32();
                    f.dosTime = unixTimeToDosTime(fileTimeToUnix(hi << 32 | lo));
                }
            }
        }
        // A record whose fields ran past its stated size ends the walk; otherwise its unread rest,
        // such as other time fields, is skipped.
        if (c.at() > recordEnd) return;
        c.skip(recordEnd - c.at());
    }
}

// Reads the body fields in their order: file flags, unpacked size, attributes, a time (flag 0x02),
// a CRC (flag 0x04), compression info, host OS and name. The packed size is the header's data
// size. An overrun is not reported here but left in the cursor for the caller's ok() check.
RarFileHeader parseRar5File(Rar5Cursor& c, uint64_t headerFlags, uint64_t dataSize) {
    RarFileHeader f;
    uint64_t fileFlags = c.vint();
    f.unpSize = c.vint();
    f.attributes = static_cast<uint32_t>(c.vint());
    if (fileFlags & 0x02) f.dosTime = unixTimeToDosTime(c.u32());
    if (fileFlags & 0x04) f.crc = c.u32(), f.hasCrc = true;
    uint64_t compression = c.vint();
    uint64_t host = c.vint();
    f.name = utf8ToUtf32(c.bytes(c.vint()));
    f.packSize = dataSize;
    // Host 0 is reported as Windows, any other value as Unix.
    f.hostOS = host == 0 ? RAR_HOST_WIN32 : RAR_HOST_UNIX;
    f.unpVer = 50;
    // Bits 7 to 9 of the compression info hold the method, given as 0x30 plus it: method 3 becomes
    // 0x33.
    f.method = 0x30 + static_cast<uint32_t>((compression >> 7) & 7);
    f.directory = fileFlags & 0x01;
    uint32_t flags = 0;
    if (headerFlags & 0x08) flags |= RHDF_SPLITBEFORE;
    if (headerFlags & 0x10) flags |= RHDF_SPLITAFTER;
    if (f.encrypted) flags |= RHDF_ENCRYPTED;
    if (compression & 0x40) flags |= RHDF_SOLID;
    // RAR 5 dictionaries start at 128 KiB (n = 1 in 64 KiB steps).
    flags |= f.directory ? static_cast<uint32_t>(RHDF_DIRECTORY)
                         : dictionaryBits(((compression >> 10) & 0xF) + 1);
    // E.g. a dictionary field of 2 (128 KiB << 2 = 512 KiB) gives n = 3, so 0x60; a field of 6 or
    // more gives n = 6.
    f.flags = flags;
    return f;
}

// Volume (0x01) also sets new numbering; a volume without flag 0x02 is reported as the first one;
// 0x04 is solid, 0x08 recovery, 0x10 locked.
uint32_t rar5ArchiveFlags(uint64_t archiveFlags) {
    uint32_t out = 0;
    if (archiveFlags & 0x01) out |= ROADF_VOLUME | ROADF_NEWNUMBERING;
    if ((archiveFlags & 0x01) && !(archiveFlags & 0x02)) out |= ROADF_FIRSTVOLUME;
    if (archiveFlags & 0x04) out |= ROADF_SOLID;
    if (archiveFlags & 0x08) out |= ROADF_RECOVERY;
    if (archiveFlags & 0x10) out |= ROADF_LOCK;
    return out;
}

// One header at pos: its bytes, the offset of its body and its end. False when broken.
bool readRar5Header(const File& file, uint64_t pos, std::string& h, size_t& bodyAt) {
    std::string head = file.read(pos, headerGuess(file, pos));
    if (head.size() < 5) return false;
    // Three bytes of vint hold at most 2^21 - 1, and the 2 MiB cap checked next keeps each
    // header's size bounded.
    Rar5Cursor sizeCursor(head, 4, std::min<size_t>(head.size(), 4 + 3));
    uint64_t headerSize = sizeCursor.vint();
    if (!sizeCursor.ok() || headerSize == 0 || headerSize > (2u << 20)) return false;
    // total counts the 4-byte CRC, the size vint and the body: a 2-byte size and a 40-byte body
    // give 4 + 2 + 40 = 46.
    size_t total = sizeCursor.at() + headerSize;
    if (pos + total > file.size()) return false;
    if (total <= head.size()) {
        head.resize(total);
        h = std::move(head);
    } else {
        h = file.read(pos, total);
    }
    if (h.size() != total) return false;
    // The CRC covers everything after itself, the size field included.
    if (crcOf(h, 4, total - 4) != le32(h, 0)) return false;
    bodyAt = sizeCursor.at();
    return true;
}

// Headers follow the signature back to back, each with its data area after it; the walk stops at
// the end header, at a header-encryption header, or at damage.
int readRar5(const File& file, uint64_t pos, RarVolumeInfo& info) {
    info.rar5 = true;
    while (pos < file.size()) {
        std::string h;
        size_t bodyAt = 0;
        if (!readRar5Header(file, pos, h, bodyAt)) return info.damaged = true, 0;
        Rar5Cursor c(h, bodyAt, h.size());
        uint64_t type = c.vint(), headerFlags = c.vint();
        uint64_t extraSize = (headerFlags & 0x01) ? c.vint() : 0;
        uint64_t dataSize = (headerFlags & 0x02) ? c.vint() : 0;
        // The extra area ends the header, so its size must fit in what follows the common fields;
        // body fields are then read only up to where it starts.
        if (!c.ok() || extraSize > h.size() - c.at()) return info.damaged = true, 0;
        size_t extraStart = h.size() - extraSize;
        if (type == kRar5Main) {
            info.archiveFlags = rar5ArchiveFlags(c.vint());
        } else if (type == kRar5Crypt) {
            // Past a header-encryption header nothing can be read without the password.
            return info.headersEncrypted = true, info.archiveFlags |= ROADF_ENCHEADERS, 0;
        } else if (type == kRar5File) {
            Rar5Cursor body(h, c.at(), extraStart);
            RarFileHeader f = parseRar5File(body, headerFlags, dataSize);
            parseRar5Extra(Rar5Cursor(h, extraStart, h.size()), f);
            // Encryption is known only from the extra area, read after parseRar5File built the
            // flag word, so the flag is added here.
            if (f.encrypted) f.flags |= RHDF_ENCRYPTED;
            // A body that overran its bounds marks the volume damaged; an extra area that stops
            // early does not.
            if (!body.ok()) return info.damaged = true, 0;
            info.files.push_back(std::move(f));
        } else if (type == kRar5Service) {
            Rar5Cursor body(h, c.at(), extraStart);
            // Service headers share the file header's layout; "CMT" holds the comment.
            RarFileHeader s = parseRar5File(body, headerFlags, dataSize);
            // Only the name is looked at; the comment's data is skipped with the rest.
            if (s.name == U"CMT") info.archiveFlags |= ROADF_COMMENT;
        } else if (type == kRar5End) {
            // The end header's flag 0x01 says another volume follows.
            info.continues = c.vint() & 0x01;
            return 0;
        }
        // The data must end within the file; the check subtracts instead of adding, so it cannot
        // overflow.
        if (dataSize > file.size() - pos - h.size()) return info.damaged = true, 0;
        pos += h.size() + dataSize;
    }
    // Reaching the end of the file without an end header returns without setting continues.
    return 0;
}

// Offset just past the signature, or 0 when none is found; sets rar5.
uint64_t findSignature(const File& file, bool& rar5) {
    // The usual case, a signature at offset 0, is checked with one 8-byte read first.
    std::string start = file.read(0, static_cast<size_t>(std::min<uint64_t>(file.size(), 8)));
    if (start.size() >= 7 && std::memcmp(start.data(), kRar4Signature, 7) == 0)
        return rar5 = false, 7;
    if (start.size() == 8 && std::memcmp(start.data(), kRar5Signature, 8) == 0)
        return rar5 = true, 8;
    // Otherwise the first MiB is searched, for archives placed after an executable stub.
    std::string head =
        file.read(0, static_cast<size_t>(std::min<uint64_t>(file.size(), kSignatureSearchLimit)));
    for (size_t at = 0; at + 7 <= head.size(); ++at) {
        // Both signatures start with the same six bytes, searched for as one string; the bytes
        // after them pick the format, and the loop's ++at moves past a prefix that matched
        // neither.
        at = head.find("Rar!\x1A\x07", at);
        // A prefix found in the last six bytes cannot hold a whole signature.
        if (at == std::string::npos || at + 7 > head.size()) return 0;
        if (std::memcmp(head.data() + at, kRar4Signature, 7) == 0) return rar5 = false, at + 7;
        if (at + 8 <= head.size() && std::memcmp(head.data() + at, kRar5Signature, 8) == 0)
            return rar5 = true, at + 8;
    }
    return 0;
}

}  // namespace

int readRarVolume(const std::string& path, RarVolumeInfo& info) {
    File file(path);
    if (!file.ok()) return ERAR_EOPEN;
    bool rar5 = false;
    uint64_t start = findSignature(file, rar5);
    // findSignature returns the offset just past a signature, so 0 can only mean that none was
    // found.
    if (start == 0) return ERAR_UNKNOWN_FORMAT;
    return rar5 ? readRar5(file, start, info) : readRar4(file, start, info);
}

// The field holds the plain name, a zero, then an encoded form: one high byte, then 2-bit opcodes
// taken four to a flag byte. Opcode 0 is a byte as it stands, 1 a byte with the high byte above
// it, 2 a little-endian two-byte character, 3 a run copied from the plain name at the same
// position, shifted by a correction byte when its top bit is set.
std::u32string decodeRar4UnicodeName(const std::string& field) {
    size_t zero = field.find('\0');
    if (zero == std::string::npos) return decodePlainName(field);
    std::string ansi = field.substr(0, zero);
    const std::string enc = field.substr(zero + 1);
    std::u32string out;
    // An empty encoded part leaves only the plain name to decode.
    if (enc.empty()) return decodePlainName(ansi);
    // Reads past the end give 0, so a truncated encoding never reads outside the field.
    auto byteAt = [&](size_t i) -> unsigned { return i < enc.size() ? (unsigned char)enc[i] : 0; };
    unsigned high = byteAt(0), flags = 0, flagBits = 0;
    size_t pos = 1;
    while (pos < enc.size()) {
        // A new flag byte is read after every four opcodes, which are taken from its top two bits
        // down.
        if (flagBits == 0) flags = byteAt(pos++), flagBits = 8;
        flagBits -= 2;
        switch ((flags >> flagBits) & 3) {
            case 0:
                out.push_back(byteAt(pos++));
                break;
            case 1:
                out.push_back(byteAt(pos++) | high << 8);
                break;
            case 2:
                out.push_back(byteAt(pos) | byteAt(pos + 1) << 8), pos += 2;
                break;
            default: {
                unsigned length = byteAt(pos++);
                if (length & 0x80) {
                    unsigned correction = byteAt(pos++);
                    // Length 0x83 copies (0x03) + 2 = 5 characters, each plain byte plus the
                    // correction with the high byte above it; a run stops at the end of the plain
                    // name.
                    for (unsigned n = (length & 0x7F) + 2; n > 0 && out.size() < ansi.size(); --n)
                        out.push_back((((unsigned char)ansi[out.size()] + correction) & 0xFF) |
                                      high << 8);
                } else {
                    for (unsigned n = length + 2; n > 0 && out.size() < ansi.size(); --n)
                        out.push_back((unsigned char)ansi[out.size()]);
                }
            }
        }
    }
    return out;
}

}  // namespace zul::unrar
