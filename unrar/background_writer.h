#pragma once
// Checks and writes a large file's data on a helper thread while the caller's thread goes on
// reading the archive: the data is copied into one of two buffers, and a full buffer is
// checksummed and written while the other one fills. Callbacks stay on the caller's thread;
// only the CRC and the write() calls move.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace zul::unrar {

class PendingFile;

class BackgroundWriter {
public:
    explicit BackgroundWriter(PendingFile& file);
    ~BackgroundWriter();  // waits for the helper thread
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // False once a write has failed.
    bool append(const void* data, size_t size);
    // Writes what is left and waits; false when any write failed. crc: CRC-32 of all data.
    bool finish(uint32_t& crc);

private:
    static constexpr size_t kBufferSize = 4 << 20;
    void handOver();
    void waitIdle(std::unique_lock<std::mutex>& lock);
    void run();

    PendingFile& file_;
    std::unique_ptr<char[]> buffers_[2];
    size_t filled_ = 0;  // bytes in buffers_[current_]
    int current_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int queued_ = -1;  // buffer waiting for the helper, or -1
    size_t queuedSize_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    uint32_t crc_ = 0;
    std::thread helper_;
};

}  // namespace zul::unrar
