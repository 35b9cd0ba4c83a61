/*
 * Double-buffers file data for a helper thread. The caller's thread copies bytes and close
 * requests into the current batch, and handOver passes that batch to the helper through queued_
 * before switching to the other one. The helper writes a batch outside the lock, clears its steps
 * and resets queued_ to -1, so a batch is never filled while it is being written. failed_ stays
 * set once any step fails: later data is skipped, but every closed file is still released.
 */
#include "background_writer.h"

#include <algorithm>
#include <cstring>

#include "output_tree.h"

namespace zul::unrar {

BackgroundWriter::BackgroundWriter() {
    for (Batch& batch : batches_)
        batch.buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    helper_ = std::thread([this] { run(); });
}

BackgroundWriter::~BackgroundWriter() {
    // Draining first means stopping_ is seen with no batch queued, so no data is dropped when the
    // helper returns.
    drain();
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
        // If stopping_ and a queued batch are both set, the batch is written first and the helper
        // returns on a later pass.
        if (queued_ < 0) return;
        Batch& batch = batches_[queued_];
        // Read under the lock, so an earlier batch's failure keeps this batch from writing
        // anything.
        bool failed = failed_;
        lock.unlock();
        for (Step& step : batch.steps)
            if (!failed && !perform(step, batch.buffer.get())) failed = true;
        // Every step is done with its file before the batch is handed back: a file is only
        // ever removed by its creator once the helper has let go of it.
        for (Step& step : batch.steps)
            if (step.close) step.file->keep();
        batch.steps.clear();
        lock.lock();
        if (failed) failed_ = true;
        queued_ = -1;
        changed_.notify_all();
    }
}

bool BackgroundWriter::perform(Step& step, const char* buffer) {
    if (step.size > 0 && !step.file->write(buffer + step.offset, step.size)) return false;
    return !step.close || step.file->finish(step.mtimeSeconds, step.mtimeNanoseconds);
}

void BackgroundWriter::waitIdle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return queued_ < 0; });
}

void BackgroundWriter::handOver() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting keeps the helper's batch from being overwritten and makes sure the helper has
    // already cleared the steps of the batch about to be reused.
    waitIdle(lock);
    queued_ = current_;
    changed_.notify_all();
    current_ ^= 1;
    Batch& next = batches_[current_];
    next.filled = 0;
    next.closes = 0;
}

bool BackgroundWriter::append(const std::shared_ptr<PendingFile>& file, const void* data,
                              size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        Batch& batch = batches_[current_];
        const size_t n = std::min(size, kBufferSize - batch.filled);
        std::memcpy(batch.buffer.get() + batch.filled, at, n);
        Step* last = batch.steps.empty() ? nullptr : &batch.steps.back();
        // Adjacent bytes for the same file extend one step. A close ends that step, so data queued
        // after it starts a new one.
        if (last && last->file == file && !last->close && last->offset + last->size == batch.filled)
            last->size += n;
        else
            batch.steps.push_back({file, batch.filled, n});
        batch.filled += n;
        at += n;
        size -= n;
        // Example: with filled at 0, a 1.5 MiB block fills this batch with 1 MiB and hands it
        // over. The remaining 0.5 MiB lands at offset 0 of the other batch.
        if (batch.filled == kBufferSize) handOver();
    }
    return !failed_;
}

bool BackgroundWriter::close(std::shared_ptr<PendingFile> file, int64_t mtimeSeconds,
                             long mtimeNanoseconds) {
    Batch& batch = batches_[current_];
    batch.steps.push_back({std::move(file), 0, 0, true, mtimeSeconds, mtimeNanoseconds});
    // Caps the files per batch, so a batch of many small files is handed over before its buffer
    // fills.
    if (++batch.closes == kFilesPerBatch) handOver();
    return !failed_;
}

bool BackgroundWriter::drain() {
    // An empty batch is not handed over, so a second drain only waits.
    if (!batches_[current_].steps.empty()) handOver();
    std::unique_lock<std::mutex> lock(mutex_);
    waitIdle(lock);
    return !failed_;
}

}  // namespace zul::unrar
