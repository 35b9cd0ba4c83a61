#pragma once
// A small reader of RAR 4 and RAR 5 block headers. libarchive extracts the data but does not
// give what the library's header record needs (packed sizes, CRC, host system, method, the
// encryption record of RAR 5, volume continuation), so the headers are read here directly.
// Only headers are read; data areas are stepped over.
#include <cstdint>
#include <string>
#include <vector>

#include "unrar_interface.h"

namespace zul::unrar {

// One file header as stored in one volume. A file split over volumes has one per volume.
struct RarFileHeader {
    std::u32string name;    // "/" separated
    uint64_t packSize = 0;  // packed bytes in this volume
    uint64_t unpSize = 0;
    uint32_t flags = 0;   // RHDF_* convention of unrar_interface.h
    uint32_t hostOS = 0;  // RAR_HOST_*
    uint32_t crc = 0;     // CRC32 of the unpacked data (valid with hasCrc)
    bool hasCrc = false;
    bool hasBlake2 = false;  // checksum is a BLAKE2sp hash instead of a CRC32
    uint32_t dosTime = 0;    // MS-DOS date (high word) and time (low word), local time
    uint32_t unpVer = 0;
    uint32_t method = 0;
    uint32_t attributes = 0;
    bool directory = false;
    bool encrypted = false;
    bool splitBefore() const { return flags & RHDF_SPLITBEFORE; }
    bool splitAfter() const { return flags & RHDF_SPLITAFTER; }
};

struct RarVolumeInfo {
    bool rar5 = false;
    uint32_t archiveFlags = 0;      // ROADF_* of unrar_interface.h
    bool continues = false;         // the volume says another volume follows
    bool damaged = false;           // a header is broken or data runs past the end of the file
    bool headersEncrypted = false;  // nothing after the main header can be read
    std::vector<RarFileHeader> files;
};

// Result codes of reading (ERAR_* values): 0, ERAR_EOPEN, ERAR_UNKNOWN_FORMAT.
int readRarVolume(const std::string& path, RarVolumeInfo& info);

// The Unicode form of a RAR 4 file name field, exposed for tests.
std::u32string decodeRar4UnicodeName(const std::string& field);

}  // namespace zul::unrar
