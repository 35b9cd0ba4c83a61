/*
 * Gives one CRC-32 continuation call, backed by libdeflate when ZUL_HAVE_LIBDEFLATE is defined and
 * by zlib otherwise.
 */
#include "crc32.h"

#ifdef ZUL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace zul {

uint32_t crc32Continued(uint32_t crc, const void* data, size_t size) {
#ifdef ZUL_HAVE_LIBDEFLATE
    return libdeflate_crc32(crc, data, size);
#else
    // crc32_z takes a size_t length, so blocks larger than 4 GiB need no splitting.
    return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
#endif
}

}  // namespace zul
