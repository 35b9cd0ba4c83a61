#pragma once
// The requests that fetch a set of byte spans of the package: spans close to each other are
// joined (hundreds of small header pieces must not become hundreds of requests; the bytes between
// them are few), and a long span is cut so that several connections share it.
#include <cstdint>
#include <vector>

#include "remote_files.h"

namespace zul {

struct ByteSpan {
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct RangePlanLimits {
    // Spans at most this far apart are fetched together: about what a request of its own costs
    // in headers, so that joining never fetches much more than it saves.
    uint64_t joinGap = 4 << 10;
    uint64_t maxRequest = 4ull << 20;  // no request is longer, unless a single span is
};

// The spans need not be sorted and may touch; the requests cover every span, in offset order.
std::vector<RemoteRequest> planPackageRanges(std::vector<ByteSpan> spans,
                                             const RangePlanLimits& limits = {});

}  // namespace zul
