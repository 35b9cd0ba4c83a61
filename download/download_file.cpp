#include "download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "background_flusher.h"
#include "whole_file.h"

namespace zul {
namespace {

// Data written since the last flush that makes the background thread flush again: small enough
// that the final flush has little left, large enough that the thread rarely runs.
constexpr size_t kBackgroundFlushBytes = 4u << 20;

[[noreturn]] void raise(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

UniqueFd openOrRaise(const std::string& path, int flags) {
    UniqueFd fd(openOwnFile(path, flags, 0644));
    if (!fd.valid()) raise("cannot open", path);
    return fd;
}

}  // namespace

void syncParentDirectory(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

std::unique_ptr<DownloadFile> DownloadFile::create(const std::string& path) {
    return std::unique_ptr<DownloadFile>(
        new DownloadFile(openOrRaise(path, O_WRONLY | O_CREAT | O_TRUNC), path));
}

std::unique_ptr<DownloadFile> DownloadFile::openForWriting(const std::string& path) {
    return std::unique_ptr<DownloadFile>(new DownloadFile(openOrRaise(path, O_WRONLY), path));
}

DownloadFile::DownloadFile(UniqueFd fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)) {}

DownloadFile::~DownloadFile() = default;

void DownloadFile::writeAt(int64_t offset, const char* data, size_t size) {
    raiseBackgroundError();  // earlier blocks may be lost: the download must not go on
    const int64_t blockOffset = offset;
    const size_t blockSize = size;
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_.get(), data, size, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            raise("cannot write", path_);
        }
        data += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    // Starts writing the block out at once; the background flush then mostly waits for I/O
    // that is already under way. Only a hint: errors show up at a flush.
    ::sync_file_range(fd_.get(), blockOffset, static_cast<off_t>(blockSize), SYNC_FILE_RANGE_WRITE);
    if (!flusher_) {
        flusher_ = std::make_unique<BackgroundFlusher>(fd_.get(), kBackgroundFlushBytes);
    }
    flusher_->noteWritten(blockSize);
}

void DownloadFile::truncate() {
    if (::ftruncate(fd_.get(), 0) != 0) raise("cannot truncate", path_);
}

void DownloadFile::sync() {
    if (::fsync(fd_.get()) != 0) raise("cannot flush", path_);
    raiseBackgroundError();
}

void DownloadFile::raiseBackgroundError() const {
    if (!flusher_ || flusher_->firstError() == 0) return;
    errno = flusher_->firstError();
    raise("cannot flush", path_);
}

}  // namespace zul
