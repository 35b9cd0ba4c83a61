#pragma once
// CRC-32 (the zlib polynomial), as RAR archives record it for their files. libdeflate's uses the
// processor's carry-less multiply, so the check of every byte costs little next to reading or
// writing it; without libdeflate at build time zlib's is used.
#include <cstddef>
#include <cstdint>

namespace zul {

// Continues `crc` (0 to start) over the bytes.
uint32_t crc32Continued(uint32_t crc, const void* data, size_t size);

}  // namespace zul
