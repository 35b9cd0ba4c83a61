#pragma once
// Owners of the library's file-system handles: a file descriptor and a folder listing, each
// closed when its owner goes out of scope, so no early return can leak one.
#include <dirent.h>

#include <memory>

namespace zul::unrar {

// A file descriptor closed on scope exit.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct FolderListingClose {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

// A folder's listing (opendir / fdopendir) closed on scope exit.
using UniqueFolderListing = std::unique_ptr<DIR, FolderListingClose>;

// A listing of the open folder `folder`, read through a descriptor of its own so that `folder`
// stays open; null when it cannot be opened.
UniqueFolderListing listFolder(int folder);

}  // namespace zul::unrar
