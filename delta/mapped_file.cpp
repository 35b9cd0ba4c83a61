/*
 * Maps a regular file read-only and private, and unmaps it on destruction. An empty regular file
 * counts as valid with no mapping, since mmap refuses a length of zero.
 */
#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "unique_fd.h"

namespace zul {

MappedFile::MappedFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    size_ = static_cast<size_t>(status.st_size);
    if (size_ == 0) {
        valid_ = true;
        return;
    }
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) {
        // Reset so that bytes() is an empty view after a failed mapping.
        size_ = 0;
        return;
    }
    data_ = data;
    valid_ = true;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(data_, size_);
}

}  // namespace zul
