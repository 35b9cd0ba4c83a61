#include "output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "own_temporary_name.h"

namespace zul::unrar {

std::string temporaryName(const std::string& finalName) {
    return ownTemporaryName(TemporaryKind::Unpacked, finalName);
}

bool splitSafePath(const std::string& path, std::vector<std::string>& components) {
    components.clear();
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") components.push_back(part);
        start = end + 1;
    }
    return !components.empty();
}

UniqueFd openChildFolder(int parent, const std::string& name, bool create, bool* created) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        // Folders get plain permissions: no set-group-ID or sticky bit from anywhere.
        if (::mkdirat(parent, name.c_str(), 0755) == 0) {
            if (created) *created = true;
        } else if (errno != EEXIST) {
            return UniqueFd();
        }
        fd = ::openat(parent, name.c_str(), flags);
    }
    return UniqueFd(fd);
}

UniqueFd openFolderInside(int root, const std::vector<std::string>& components, bool create) {
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const auto& part : components) {
        current = openChildFolder(current.get(), part, create, nullptr);
        if (!current.valid()) return UniqueFd();
    }
    return current;
}

UniqueFd openOrCreateFolder(const std::string& path) {
    std::string target = path.empty() ? "." : path;
    int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    for (size_t at = 1; at <= target.size(); ++at) {
        if (at == target.size() || target[at] == '/') {
            std::string prefix = target.substr(0, at);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return UniqueFd();
        }
    }
    return UniqueFd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

PendingFile::PendingFile(int folder, std::string finalName, mode_t mode)
    : folder_(folder), mode_(mode), finalName_(std::move(finalName)) {
    for (int attempt = 0; attempt < 16 && !fd_.valid(); ++attempt) {
        tempName_ = temporaryName(finalName_);
        fd_.reset(::openat(folder_, tempName_.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd_.valid() && errno != EEXIST) break;
    }
    created_ = fd_.valid();
}

PendingFile::~PendingFile() {
    fd_.reset();
    if (created_ && !committed_) ::unlinkat(folder_, tempName_.c_str(), 0);
}

// Data goes to the kernel in pieces of at most 512 KiB. A write of 2 MiB or more lets the
// kernel fill the page cache with 2 MiB blocks, and on a virtual machine that gives freed memory
// back to its host, filling such fresh blocks is several times slower (256 MiB onto ext4 a few
// seconds after a package was removed: 0.5 s in writes of 4 MiB, 0.07 s in writes of 512 KiB).
static constexpr size_t kWritePiece = 512 << 10;

bool PendingFile::write(const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = ::write(fd_.get(), at, std::min(size, kWritePiece));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        size -= static_cast<size_t>(done);
        written_ += static_cast<uint64_t>(done);
    }
    // A large file goes to the disk while it is being written, not all at once when it is
    // flushed: the disk works in parallel with the reading of the archive.
    if (written_ - writebackStarted_ >= kWritebackStep) startWriteback();
    return true;
}

void PendingFile::startWriteback() {
    ::sync_file_range(fd_.get(), static_cast<off_t>(writebackStarted_),
                      static_cast<off_t>(written_ - writebackStarted_), SYNC_FILE_RANGE_WRITE);
    writebackStarted_ = written_;
}

bool PendingFile::finish(int64_t mtimeSeconds, long mtimeNanoseconds) {
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(mtimeSeconds), mtimeNanoseconds}};
    ::futimens(fd_.get(), times);
    if (!needsFlush()) {
        if (::fsync(fd_.get()) != 0) return false;
    } else if (written_ > writebackStarted_) {
        startWriteback();
    }
    return ::close(fd_.release()) == 0;
}

// Flushing the files of a package one after another, each right after it is written, costs a
// journal commit per file; flushed together once they are all written, the first flush commits
// for them all.
bool flushFile(int folder, const std::string& name) {
    UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return file.valid() && ::fsync(file.get()) == 0;
}

std::string PendingFile::keep() {
    committed_ = true;
    return tempName_;
}

std::string makeTemporarySymlink(int folder, const std::string& name, const std::string& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temp = temporaryName(name);
        if (::symlinkat(target.c_str(), folder, temp.c_str()) == 0) return temp;
        if (errno != EEXIST) break;
    }
    return {};
}

}  // namespace zul::unrar
