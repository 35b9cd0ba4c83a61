#pragma once
// The requests that fetch a set of byte spans of the package: spans close to each other are
// joined (hundreds of small header pieces must not become hundreds of requests; the bytes between
// them are few), and a long span is cut so that several connections share it: the bytes to fetch
// are shared out evenly among the connections, so that one large changed file does not come
// over a single connection while the others stand idle.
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
    uint64_t maxRequest = 4ull << 20;  // no request is longer
    // The connections that fetch the requests: a span longer than its share of all the bytes
    // (but not shorter than minCut) is cut into requests of about that share.
    unsigned connections = 1;
    uint64_t minCut = 256 << 10;
    // Requests are held in memory with their state: beyond this many, the cut grows instead
    // (a manifest that claims a huge package cannot make millions of them).
    uint64_t maxRequests = 4096;
};

// The spans need not be sorted and may touch; the requests cover every span, in offset order.
// Bytes of `kept` (sorted, apart: bytes an earlier run already received) are never asked for
// again: spans are not joined across them.
std::vector<RemoteRequest> planPackageRanges(std::vector<ByteSpan> spans,
                                             const RangePlanLimits& limits = {},
                                             const std::vector<ByteSpan>& kept = {});

}  // namespace zul
