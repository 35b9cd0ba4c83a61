#pragma once
// TransferWatch: the bounds one request's connection must keep, apart from the sockets so that
// they can be tested alone.
//  - The answer's headers must be complete within a time, counted from the moment the request
//    goes out, and a size: a server that sends an endless header, or one header line a second,
//    fails the request instead of holding it for ever. Header bytes are no progress.
//  - Once the body flows, the connection must keep a floor speed over a window (aria2's
//    lowest-speed limit): a connection that drips below it is dropped and its part continued on
//    a new one. Only a connection at or above the floor counts as progress of the download, so
//    a server that drips on every connection still meets the download's no-progress limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace zul {

struct TransferBounds {
    std::chrono::milliseconds headerTimeout{30000};
    size_t maxHeaderBytes = 64 << 10;
    int64_t floorBytesPerSecond = 1024;
    std::chrono::milliseconds floorWindow{60000};
};

class TransferWatch {
public:
    enum class Verdict { Fine, HeadersTooSlow, HeadersTooLarge, BelowFloor };

    explicit TransferWatch(TransferBounds bounds = {}) : bounds_(bounds) {}

    // A new request; nothing sent yet.
    void start();
    // The request went out at `nowMs` (on a new or a reused connection): the header clock runs.
    void sent(int64_t nowMs);
    bool wasSent() const { return sentMs_ >= 0; }
    // False once the headers have grown beyond the bound.
    bool addHeaderBytes(size_t count);
    // The headers of the final answer are complete; the floor is measured from here.
    void headersComplete(int64_t nowMs);
    bool headersDone() const { return headersDone_; }
    void addBody(size_t count) { bodyBytes_ += static_cast<int64_t>(count); }

    // The verdict on the connection at `nowMs`; called at every tick of the watch while the
    // transfer runs.
    Verdict check(int64_t nowMs);
    // The connection has kept the floor over its recent window (its whole life while it is
    // younger than the window) and received something: what it got counts as progress.
    bool keepsFloor(int64_t nowMs) const;

private:
    TransferBounds bounds_;
    int64_t sentMs_ = -1;
    size_t headerBytes_ = 0;
    bool headersDone_ = false;
    int64_t bodyBytes_ = 0;
    // (time, body bytes) at the ticks of the recent window, the oldest at or before its start.
    std::deque<std::pair<int64_t, int64_t>> samples_;
};

}  // namespace zul
