/*
 * Picks the wait before a retry, from Retry-After when given, otherwise from a randomized pause
 * that doubles.
 */
#include "retry_pause.h"

#include <algorithm>
#include <random>

namespace zul {

std::chrono::milliseconds retryPause(const RetryPolicy& policy, int failures,
                                     int64_t retryAfterMs) {
    if (retryAfterMs >= 0) {
        return std::chrono::milliseconds(
            std::min<int64_t>(retryAfterMs, policy.retryAfterCap.count()));
    }
    static thread_local std::mt19937 random{std::random_device{}()};
    // With firstDelay 500 ms and failures 3: 500 << 2 = 2000 ms, drawn between 1000 and 2000; the
    // shift never exceeds 20.
    const int doublings = std::clamp(failures - 1, 0, 20);
    const int64_t full =
        std::min<int64_t>(policy.firstDelay.count() << doublings, policy.maxDelay.count());
    const int64_t drawn =
        std::uniform_int_distribution<int64_t>(full / 2, std::max<int64_t>(full, 1))(random);
    return std::chrono::milliseconds(drawn);
}

}  // namespace zul
