/*
 * Times one download on a Qt elapsed timer. restart starts the clock. tick turns the growth of the
 * received count since the previous tick into a speed. stopClock or finish freeze the elapsed time
 * in endedAtMs_.
 */
#include "download_statistics.h"

namespace zul {
namespace {

// Bytes over milliseconds as kilobits per second.
double kilobitsPerSecond(int64_t bytes, int64_t ms) {
    // Bits per millisecond equal kilobits per second, so 250000 bytes over 1000 ms gives 2000; a
    // zero interval gives 0 instead of dividing by it.
    return ms > 0 ? 8.0 * static_cast<double>(bytes) / static_cast<double>(ms) : 0.0;
}

}  // namespace

void DownloadStatistics::restart() {
    endedAtMs_ = -1;
    tickCount_ = tickMs_ = 0;
    speed_ = 0;
    clock_.start();
}

void DownloadStatistics::tick(int64_t received) {
    const int64_t now = clock_.elapsed();
    speed_ = kilobitsPerSecond(received - tickCount_, now - tickMs_);
    tickMs_ = now;
    tickCount_ = received;
}

void DownloadStatistics::stopClock() {
    endedAtMs_ = clock_.elapsed();
}

void DownloadStatistics::finish(int64_t received) {
    stopClock();
    speed_ = kilobitsPerSecond(received, endedAtMs_);
}

std::chrono::milliseconds DownloadStatistics::elapsed() const {
    // endedAtMs_ is -1 while the clock still runs; once it is 0 or more, elapsed no longer moves
    // even though nowMs does.
    if (endedAtMs_ >= 0) return std::chrono::milliseconds(endedAtMs_);
    return std::chrono::milliseconds(clock_.isValid() ? clock_.elapsed() : 0);
}

double DownloadStatistics::percentDone(int64_t received, int64_t length) {
    return length > 0 ? static_cast<double>(received) * 100.0 / static_cast<double>(length) : 0.0;
}

}  // namespace zul
