#pragma once
// Decides which of a stream of progress reports reach the screen: the first one, and then one
// whenever at least an interval has passed since the last that did. A report held back is kept
// by its owner and shown by the next one that passes, or by a final flush, so the last values
// always end up on the screen however many reports came in between.
#include <chrono>
#include <cstdint>
#include <functional>

namespace zul {

class PaintThrottle {
public:
    using Clock = std::function<std::chrono::milliseconds()>;
    // About thirty paints a second: smooth to the eye, and a negligible share of the work even
    // when thousands of reports arrive in that second.
    static constexpr std::chrono::milliseconds kDefaultInterval{33};

    explicit PaintThrottle(std::chrono::milliseconds interval = kDefaultInterval,
                           Clock clock = steadyClock);

    // Called for every report: true when this one is to be painted now. A false answer leaves the
    // report pending until the next report that passes, or until takePending().
    bool admit();
    // True when a report was held back since the last paint; the pending state is cleared, so
    // the caller paints it now (at the end of an operation, so the final values show).
    bool takePending();
    // Starts a new stream: its first report is painted at once.
    void reset();
    void setClock(Clock clock) { clock_ = std::move(clock); }

    static std::chrono::milliseconds steadyClock();

private:
    std::chrono::milliseconds interval_;
    Clock clock_;
    bool painted_ = false;
    bool pending_ = false;
    std::chrono::milliseconds lastPaint_{0};
};

}  // namespace zul
