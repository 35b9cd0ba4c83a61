#include "output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace zul::unrar {
namespace {

std::string temporaryName(const std::string& finalName) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += digits[random() % 36];
    // Short prefix so that long final names still fit the file system's name limit.
    return ".zul-" + suffix + "-" + finalName.substr(0, 200);
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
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

bool linkStaysInside(const std::vector<std::string>& linkComponents, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    // Depth below the root of the folder that holds the link.
    long depth = static_cast<long>(linkComponents.size()) - 1;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

UniqueFd openFolderInside(int root, const std::vector<std::string>& components, bool create,
                          mode_t mode) {
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const auto& part : components) {
        int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(current.get(), part.c_str(), flags);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), part.c_str(), mode | 0700) != 0 && errno != EEXIST)
                return UniqueFd();
            next = ::openat(current.get(), part.c_str(), flags);
        }
        if (next < 0) return UniqueFd();
        current.reset(next);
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
    : folder_(folder), finalName_(std::move(finalName)) {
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

bool PendingFile::write(const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = ::write(fd_.get(), at, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool PendingFile::commit(int64_t mtimeSeconds, long mtimeNanoseconds) {
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(mtimeSeconds), mtimeNanoseconds}};
    ::futimens(fd_.get(), times);
    if (::close(fd_.release()) != 0) return false;
    // A folder of that name is not replaced: renameat refuses to put a file over it.
    if (::renameat(folder_, tempName_.c_str(), folder_, finalName_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

bool placeSymlink(int folder, const std::string& name, const std::string& target) {
    std::string temp = temporaryName(name);
    if (::symlinkat(target.c_str(), folder, temp.c_str()) != 0) return false;
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace zul::unrar
