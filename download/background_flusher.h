#pragma once
// Moves a file's written data to the disk on a thread of its own while the download goes on, so
// that the flush which makes the file whole has only the last blocks left to do. On ext4 the
// cost of a flush grows with the data written since the previous one; a single flush at the end
// of a large download stalls for tens of milliseconds, the event loop included.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zul {

class BackgroundFlusher {
public:
    // fd stays owned by the caller and must outlive this object.
    BackgroundFlusher(int fd, size_t flushEveryBytes);
    ~BackgroundFlusher();  // waits for a running flush, then ends the thread
    BackgroundFlusher(const BackgroundFlusher&) = delete;
    BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

    // Counts bytes written; wakes the thread once enough have gathered since its last flush.
    void noteWritten(size_t bytes);
    // errno of the first flush that failed, 0 when none did. A failed flush can leave written
    // data off the disk, and the kernel reports that to one flush only: the owner must treat it
    // as a failure of the file even when its own later flush succeeds.
    int firstError() const;

private:
    void run();

    const int fd_;
    const size_t flushEveryBytes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    size_t pendingBytes_ = 0;
    int firstError_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace zul
