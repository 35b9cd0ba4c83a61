/*
 * Runs fdatasync on a thread of its own each time noteWritten has gathered flushEveryBytes, and
 * keeps the errno of the first flush that fails. The byte count, the stop flag and the error are
 * shared under mutex_. The destructor sets the flag and joins the thread.
 */
#include "background_flusher.h"

#include <unistd.h>

#include <cerrno>

namespace zul {

BackgroundFlusher::BackgroundFlusher(int fd, size_t flushEveryBytes)
    : fd_(fd), flushEveryBytes_(flushEveryBytes), thread_([this] { run(); }) {}

BackgroundFlusher::~BackgroundFlusher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void BackgroundFlusher::noteWritten(size_t bytes) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        pendingBytes_ += bytes;
        wake = pendingBytes_ >= flushEveryBytes_;
    }
    if (wake) wake_.notify_one();
}

int BackgroundFlusher::firstError() const {
    std::lock_guard lock(mutex_);
    return firstError_;
}

void BackgroundFlusher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pendingBytes_ >= flushEveryBytes_; });
        if (stopping_) return;
        pendingBytes_ = 0;
        // The lock is dropped during the flush so that writers are not held up by the disk; bytes
        // noted meanwhile count toward the next flush, since the count was reset before.
        lock.unlock();
        const int error = ::fdatasync(fd_) == 0 ? 0 : errno;
        lock.lock();
        if (error != 0 && firstError_ == 0) firstError_ = error;
    }
}

}  // namespace zul
