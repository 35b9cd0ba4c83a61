/*
 * Admits the first report after reset() and then any report that comes at least the interval after
 * the last admitted one; the others only set the pending flag.
 */
#include "paint_throttle.h"

namespace zul {

PaintThrottle::PaintThrottle(std::chrono::milliseconds interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)) {}

std::chrono::milliseconds PaintThrottle::steadyClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

bool PaintThrottle::admit() {
    const std::chrono::milliseconds now = clock_();
    // With 33 ms and reports at 0, 20 and 40 ms: 0 paints, 20 turns pending, 40 paints.
    if (painted_ && now - lastPaint_ < interval_) {
        pending_ = true;
        return false;
    }
    painted_ = true;
    pending_ = false;
    lastPaint_ = now;
    return true;
}

bool PaintThrottle::takePending() {
    const bool pending = pending_;
    pending_ = false;
    return pending;
}

void PaintThrottle::reset() {
    painted_ = false;
    pending_ = false;
}

}  // namespace zul
