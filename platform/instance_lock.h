#pragma once
// The single-instance lock of an installation: one updater at a time per installation, whatever
// account runs it, while two installations on one machine update independently.
//
// The lock is the file "Update/ZulUpdate.lock" inside the installation, held with
// flock(LOCK_EX); the kernel drops it when the process ends in any way, so a crashed or killed
// updater never blocks the next start. The file is created (with the Update folder) by the first
// start, mode 0644, and never removed: removing it would let two processes lock two different
// files of the same name. An account that may not write the file opens it for reading, which is
// enough for flock, so an updater of another account on the same installation is refused like
// any second start. The file is opened without following links and closed on exec, so programs
// the updater starts do not inherit the lock.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "unique_fd.h"

namespace zul {

// No safe lock can be had: the folder or the file cannot be used; the message says why.
class InstanceLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InstanceLock {
public:
    // The lock file's name in the installation's "Update/" folder.
    static constexpr const char* kLockFileName = "ZulUpdate.lock";

    // The lock of the installation in `updaterDirectory` (trailing "/"). Null while another
    // process (or another open of this process) holds it; throws InstanceLockError when no safe
    // lock can be had.
    static std::unique_ptr<InstanceLock> tryAcquireFor(const std::string& updaterDirectory);
    // Path of the lock file of that installation.
    static std::string lockPath(const std::string& updaterDirectory);

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // the lock lasts while it is open
};

// A folder of the user's own that no one else may write to or look into: the user's runtime
// folder (XDG_RUNTIME_DIR) when it is set, else "<home>/.zulupdate" in the home folder of the
// user's account (created with mode 0700). Throws InstanceLockError when it is missing or
// not safe (a link, another user's folder, one that grants group or others anything).
std::string privateUserFolder();

}  // namespace zul
