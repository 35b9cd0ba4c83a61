#pragma once
// CRC-32 (the zlib polynomial) of extracted data. libdeflate's uses the processor's carry-less
// multiply, so the check of every byte costs little next to writing it; without libdeflate at
// build time zlib's is used.
#include <cstddef>
#include <cstdint>

namespace zul::unrar {

uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

}  // namespace zul::unrar
