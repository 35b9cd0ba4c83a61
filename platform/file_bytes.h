#pragma once
// Byte ranges of a file and the multi-byte fields in them, for the readers of binary headers.
// Every range is checked against the file's size before it is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace zul {

// Reads byte ranges of an open file; a range that does not lie wholly inside the file fails.
// Anything but a regular file has size 0, so every read of it fails.
class FileBytes {
public:
    explicit FileBytes(const std::string& path);

    uint64_t size() const { return size_; }
    bool read(uint64_t offset, void* out, size_t count) const;
    // The range, or nothing when it cannot be read whole.
    std::vector<uint8_t> readBlock(uint64_t offset, uint64_t count) const;

private:
    UniqueFd fd_;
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

inline constexpr ByteOrder kLittleEndian{false};

}  // namespace zul
