#pragma once
// The clock and speed of a download: the time since it began, frozen when it ends, and the
// speed measured between two ticks of the statistics timer and, at the end, over the whole
// download.
#include <QElapsedTimer>
#include <chrono>
#include <cstdint>

namespace zul {

class DownloadStatistics {
public:
    // A new download: the clock starts from 0 and the speed is 0.
    void restart();
    // Milliseconds since restart. Keeps running after the end: retry pauses and checkpoints
    // are timed by it.
    int64_t nowMs() const { return clock_.elapsed(); }
    // The received count the next tick measures from (what a resumed download already holds).
    void countFrom(int64_t received) { tickCount_ = received; }
    // The speed over the time since the previous tick.
    void tick(int64_t received);
    // The download has ended: the elapsed time stops.
    void stopClock();
    // The download has ended with its parts: the elapsed time stops and the speed becomes the
    // average over the whole download.
    void finish(int64_t received);

    std::chrono::milliseconds elapsed() const;
    double speedKbits() const { return speed_; }
    static double percentDone(int64_t received, int64_t length);

private:
    QElapsedTimer clock_;
    int64_t endedAtMs_ = -1;
    int64_t tickCount_ = 0;
    int64_t tickMs_ = 0;
    double speed_ = 0;
};

}  // namespace zul
