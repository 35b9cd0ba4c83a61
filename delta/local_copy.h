#pragma once
// Copying bytes of local files into the package being rebuilt, digesting them on the way: a copy
// tells whether what it wrote is what the manifest names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_identity.h"
#include "unique_fd.h"

namespace zul {

// A regular file opened for reading (through no special file: a fifo or device is no source).
class LocalSource {
public:
    explicit LocalSource(const std::string& path);
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // UINT64_MAX for a file that could not be opened.
    uint64_t size() const { return size_; }
    // Of the whole file; empty when it cannot be read.
    std::string sha256() const;
    // The file as it was when opened.
    const FileIdentity& identity() const { return identity_; }

private:
    UniqueFd fd_;
    uint64_t size_ = UINT64_MAX;
    FileIdentity identity_;
};

class LocalCopier {
public:
    // Copies `size` bytes of `source` from `from` into `out` at `at`; returns their SHA-256, or
    // an empty text when the source holds fewer bytes. Throws std::system_error when `out`
    // cannot be written.
    std::string copy(const LocalSource& source, uint64_t from, int out, uint64_t at, uint64_t size);
    // The SHA-256 of `size` bytes of `source` from `from`, as copy() gives it, without writing.
    std::string digest(const LocalSource& source, uint64_t from, uint64_t size) {
        return copy(source, from, -1, 0, size);
    }
    // The CRC-32 of the bytes of the last copy (what an archive records for a file).
    uint32_t lastCrc32() const { return crc32_; }

private:
    std::vector<char> buffer_;
    uint32_t crc32_ = 0;
};

// pwrite of all bytes, retrying short writes; false with errno set on failure.
bool writeAllAt(int fd, uint64_t offset, const char* data, size_t size);

// The whole content of a regular file of at most `limit` bytes, read into memory; nothing when
// it cannot be read whole (larger, unreadable, or cut shorter while it is read). Read rather than
// mapped: a file another program truncates while it is mapped kills the reader with SIGBUS.
std::optional<std::string> readSmallFile(const std::string& path, uint64_t limit);

}  // namespace zul
