/*
 * Opens a file read-only and answers range reads with pread, so reads need no shared file
 * position. O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The size is recorded
 * only for a regular file, and every other file keeps size 0.
 */
#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zul {

FileBytes::FileBytes(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat info {};
    if (fd_.valid() && ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode))
        size_ = static_cast<uint64_t>(info.st_size);
}

bool FileBytes::read(uint64_t offset, void* out, size_t count) const {
    // The check compares count with size_ - offset, never offset + count, so huge values cannot
    // overflow past it.
    if (offset > size_ || count > size_ - offset) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    while (count > 0) {
        ssize_t got = ::pread(fd_.get(), bytes, count, static_cast<off_t>(offset));
        // Short reads are continued; a return of 0 (end of file) or an error fails the read.
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

std::vector<uint8_t> FileBytes::readBlock(uint64_t offset, uint64_t count) const {
    std::vector<uint8_t> block(static_cast<size_t>(count));
    // A failed read gives an empty block rather than a partly filled one.
    if (!read(offset, block.data(), block.size())) block.clear();
    return block;
}

}  // namespace zul
