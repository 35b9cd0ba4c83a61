#pragma once
// The machine-wide single-instance lock of the updater.
//
// A lock file named after the lock, "<name>.lock" in the system's temporary folder
// (${TMPDIR:-/tmp}), held with flock(LOCK_EX). The kernel drops the lock when the process ends
// in any way, so a crashed or killed updater never blocks the next start. The file is opened
// without following links (a link planted at its place is refused) and is closed on exec, so
// programs the updater starts do not inherit the lock. An existing file of another user is
// opened read-only, which is enough for flock; the file itself is never removed, because
// removing it would let two processes lock two different files of the same name.
#include <memory>
#include <stdexcept>
#include <string>

namespace zul {

// The lock file cannot be opened or locked for a reason other than another holder.
class InstanceLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InstanceLock {
public:
    // The updater's lock.
    static constexpr const char* kUpdaterLockName = "斐络更新ZulUpdate";

    // Null while another process (or another open of this process) holds the lock;
    // throws InstanceLockError when the lock file cannot be used.
    static std::unique_ptr<InstanceLock> tryAcquire(const std::string& name);
    // Where the lock file of `name` lies.
    static std::string lockFilePath(const std::string& name);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace zul
