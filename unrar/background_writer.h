#pragma once
// Writes the files of an extraction on a helper thread while the caller's thread goes on
// reading and checking the archive. Data is copied into one of two buffers; a full buffer (or
// one naming many files) is written while the other one fills, so memory stays fixed whatever
// the size of the package and at most a few dozen files are open at once. Callbacks, checksums
// and the creation of each file stay on the caller's thread; only write(), setting the time and
// closing move.
//
// A failed write is seen by the caller at its next append(), close() or drain(), possibly
// while it is already at a later file: every file of the extraction is held back until the
// whole archive has passed, so the package fails as a whole all the same.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zul::unrar {

class PendingFile;

class BackgroundWriter {
public:
    BackgroundWriter();
    ~BackgroundWriter();  // writes what is queued, then stops the helper thread
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues `size` bytes for the end of `file`. False once any write has failed.
    bool append(const std::shared_ptr<PendingFile>& file, const void* data, size_t size);
    // Queues the end of `file`: its modification time is set and it is closed, and it is kept
    // (removing it is then up to whoever staged it). False once any write has failed.
    bool close(std::shared_ptr<PendingFile> file, int64_t mtimeSeconds, long mtimeNanoseconds);
    // Waits until everything queued is done and the helper holds no file any more. False when
    // any write failed.
    bool drain();

private:
    // Small enough that the buffers' first use costs little (on a virtual machine that gives
    // freed memory back to its host, every fresh page is slow to touch the first time), large
    // enough that handing one over is rare.
    static constexpr size_t kBufferSize = 1 << 20;
    static constexpr size_t kFilesPerBatch = 64;

    struct Step {
        std::shared_ptr<PendingFile> file;
        size_t offset = 0;  // of the data in the batch's buffer
        size_t size = 0;
        bool close = false;
        int64_t mtimeSeconds = 0;
        long mtimeNanoseconds = 0;
    };
    struct Batch {
        std::unique_ptr<char[]> buffer;
        size_t filled = 0;
        size_t closes = 0;
        std::vector<Step> steps;
    };

    void handOver();
    void waitIdle(std::unique_lock<std::mutex>& lock);
    void run();
    bool perform(Step& step, const char* buffer);

    Batch batches_[2];
    int current_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int queued_ = -1;  // batch waiting for or being written by the helper, or -1
    bool stopping_ = false;
    std::atomic<bool> failed_ = false;
    std::thread helper_;
};

}  // namespace zul::unrar
