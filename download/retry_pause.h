#pragma once
// The pause before a failed request is made again, shared by the downloader and the text
// request: the server's Retry-After when it sent one (capped), otherwise a pause that doubles
// with every failure, drawn at random between half and all of it, so that many clients that
// failed together do not come back together.
#include <chrono>
#include <cstdint>

namespace zul {

struct RetryPolicy {
    std::chrono::milliseconds firstDelay{500};
    std::chrono::milliseconds maxDelay{15000};
    std::chrono::milliseconds retryAfterCap{60000};
};

// `failures` counts this failure too (1 for the first); `retryAfterMs` is -1 without one.
std::chrono::milliseconds retryPause(const RetryPolicy& policy, int failures, int64_t retryAfterMs);

}  // namespace zul
