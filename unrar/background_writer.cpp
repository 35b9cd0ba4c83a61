#include "background_writer.h"

#include "checksum.h"

#include <cstring>

#include "output_tree.h"

namespace zul::unrar {

BackgroundWriter::BackgroundWriter(PendingFile& file) : file_(file) {
    buffers_[0] = std::make_unique_for_overwrite<char[]>(kBufferSize);
    buffers_[1] = std::make_unique_for_overwrite<char[]>(kBufferSize);
    helper_ = std::thread([this] { run(); });
}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    helper_.join();
}

void BackgroundWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return queued_ >= 0 || stopping_; });
        if (queued_ < 0) return;
        const char* data = buffers_[queued_].get();
        size_t size = queuedSize_;
        bool failed = failed_;
        lock.unlock();
        uint32_t crc = crc32Update(crc_, data, size);
        bool written = failed || file_.write(data, size);
        lock.lock();
        crc_ = crc;
        failed_ = failed || !written;
        queued_ = -1;
        changed_.notify_all();
    }
}

void BackgroundWriter::waitIdle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return queued_ < 0; });
}

void BackgroundWriter::handOver() {
    std::unique_lock<std::mutex> lock(mutex_);
    waitIdle(lock);
    queued_ = current_;
    queuedSize_ = filled_;
    changed_.notify_all();
    current_ ^= 1;
    filled_ = 0;
}

bool BackgroundWriter::append(const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        size_t n = std::min(size, kBufferSize - filled_);
        std::memcpy(buffers_[current_].get() + filled_, at, n);
        filled_ += n;
        at += n;
        size -= n;
        if (filled_ == kBufferSize) handOver();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
}

bool BackgroundWriter::finish(uint32_t& crc) {
    if (filled_ > 0) handOver();
    std::unique_lock<std::mutex> lock(mutex_);
    waitIdle(lock);
    crc = crc_;
    return !failed_;
}

}  // namespace zul::unrar
