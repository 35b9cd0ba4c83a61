/*
 * Tracks one request's clocks and counters behind the watch's verdicts. start() resets them,
 * sent() starts the header clock only once, and headersComplete() seeds the sample window that
 * each check() extends and trims. check() judges the floor only once the oldest sample is a full
 * window old, while keepsFloor() applies the same rate at any age.
 */
#include "transfer_watch.h"

#include <algorithm>

namespace zul {

void TransferWatch::start() {
    sentMs_ = -1;
    headerBytes_ = 0;
    headersDone_ = false;
    bodyBytes_ = 0;
    samples_.clear();
}

void TransferWatch::sent(int64_t nowMs) {
    if (sentMs_ < 0) sentMs_ = nowMs;
}

bool TransferWatch::addHeaderBytes(size_t count) {
    headerBytes_ += count;
    return headerBytes_ <= bounds_.maxHeaderBytes;
}

void TransferWatch::headersComplete(int64_t nowMs) {
    if (headersDone_) return;
    headersDone_ = true;
    samples_.assign(1, {nowMs, bodyBytes_});
}

TransferWatch::Verdict TransferWatch::check(int64_t nowMs) {
    if (headerBytes_ > bounds_.maxHeaderBytes) return Verdict::HeadersTooLarge;
    if (!headersDone_) {
        const bool late = sentMs_ >= 0 && nowMs - sentMs_ >= bounds_.headerTimeout.count();
        return late ? Verdict::HeadersTooSlow : Verdict::Fine;
    }
    samples_.emplace_back(nowMs, bodyBytes_);
    const int64_t windowStart = nowMs - bounds_.floorWindow.count();
    while (samples_.size() >= 2 && samples_[1].first <= windowStart) samples_.pop_front();
    const auto& [sinceMs, sinceBytes] = samples_.front();
    if (sinceMs > windowStart) return Verdict::Fine;  // younger than the window
    const int64_t received = bodyBytes_ - sinceBytes;
    // At 1024 B/s over 60000 ms, fewer than 61440 bytes gives BelowFloor; multiplying by 1000
    // keeps the comparison in integers.
    return received * 1000 < bounds_.floorBytesPerSecond * (nowMs - sinceMs) ? Verdict::BelowFloor
                                                                             : Verdict::Fine;
}

bool TransferWatch::keepsFloor(int64_t nowMs) const {
    if (!headersDone_ || samples_.empty()) return false;
    const auto& [sinceMs, sinceBytes] = samples_.front();
    const int64_t received = bodyBytes_ - sinceBytes;
    return received > 0 &&
           received * 1000 >= bounds_.floorBytesPerSecond * std::max<int64_t>(nowMs - sinceMs, 1);
}

}  // namespace zul
