#include "download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zul {
namespace {

[[noreturn]] void raise(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

int openOrRaise(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) raise("cannot open", path);
    return fd;
}

}  // namespace

std::unique_ptr<DownloadFile> DownloadFile::create(const std::string& path) {
    return std::unique_ptr<DownloadFile>(
        new DownloadFile(openOrRaise(path, O_WRONLY | O_CREAT | O_TRUNC), path));
}

std::unique_ptr<DownloadFile> DownloadFile::openForWriting(const std::string& path) {
    return std::unique_ptr<DownloadFile>(new DownloadFile(openOrRaise(path, O_WRONLY), path));
}

DownloadFile::DownloadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

DownloadFile::~DownloadFile() {
    ::close(fd_);
}

void DownloadFile::writeAt(int64_t offset, const char* data, size_t size) {
    const int64_t blockOffset = offset;
    const size_t blockSize = size;
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_, data, size, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            raise("cannot write", path_);
        }
        data += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    // Hands the block to the disk now rather than all at the final flush, so closing a large
    // download does not wait for the whole file to be written out. Only a hint: errors show
    // up at the next write or at sync().
    ::sync_file_range(fd_, blockOffset, static_cast<off_t>(blockSize), SYNC_FILE_RANGE_WRITE);
}

void DownloadFile::sync() {
    if (::fsync(fd_) != 0) raise("cannot flush", path_);
}

}  // namespace zul
