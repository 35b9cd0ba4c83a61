#pragma once
// The single-instance lock of the updater: one per user, which other users can neither hold
// nor replace.
//
// A lock file "<name>.lock" held with flock(LOCK_EX); the kernel drops the lock when the
// process ends in any way, so a crashed or killed updater never blocks the next start. The
// file lies in a folder that only the user can write to: the user's runtime folder
// (XDG_RUNTIME_DIR) when it is set, else "<home>/.zulupdate" in the home folder of the user's
// account (from the password database, created with mode 0700). Either folder must be a real
// folder (no link), belong to the user and grant nothing to group or others; otherwise no safe
// lock can be had. The file is opened without following links and closed on exec, so programs
// the updater starts do not inherit the lock; it is never removed, because removing it would
// let two processes lock two different files of the same name.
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
    // The updater's lock.
    static constexpr const char* kUpdaterLockName = "斐络更新ZulUpdate";

    // Null while another process (or another open of this process) holds the lock;
    // throws InstanceLockError when no safe lock can be had.
    static std::unique_ptr<InstanceLock> tryAcquire(const std::string& name);
    // The same in a given folder, which must pass the same checks.
    static std::unique_ptr<InstanceLock> tryAcquireIn(const std::string& folder,
                                                      const std::string& name);
    // The folder of the lock files (created when it is the one in the home folder); throws
    // InstanceLockError when it is missing or not safe.
    static std::string lockFolder();

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // the lock lasts while it is open
};

}  // namespace zul
