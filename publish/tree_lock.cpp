/*
 * Takes an exclusive flock on the tree folder's own descriptor without waiting, so a second
 * zul-publish on the same tree fails at once rather than interleaving with the first. The lock
 * lasts as long as fd_ stays open.
 */
#include "tree_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "folder_archive.h"

namespace zul {
namespace fs = std::filesystem;

TreeLock::TreeLock(const fs::path& tree) {
    fs::create_directories(tree);
    if (!fs::is_directory(tree)) throw PublishError("not a folder: " + tree.string());
    fd_ = UniqueFd(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_.valid())
        throw std::system_error(errno, std::generic_category(), "cannot open " + tree.string());
    // LOCK_NB makes a held lock fail with EWOULDBLOCK straight away; any other errno is a real
    // failure and is reported as a system error.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw PublishError("another zul-publish is working on " + tree.string() +
                               "; try again when it has ended");
        throw std::system_error(errno, std::generic_category(), "cannot lock " + tree.string());
    }
}

}  // namespace zul
