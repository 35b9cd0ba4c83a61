/*
 * Sorted spans are merged across small gaps free of kept bytes, then each merged span is split
 * into nearly equal requests no longer than one cut length chosen from the total.
 */
#include "range_plan.h"

#include <algorithm>

namespace zul {
namespace {

// True when a byte of [from, to) is one of `kept` (sorted by offset, apart).
bool touchesKept(const std::vector<ByteSpan>& kept, uint64_t from, uint64_t to) {
    // Since kept is sorted and apart, only two spans can reach into [from, to): the last one
    // starting at or before from, tested by its end, and the first one starting after it, tested
    // by its start.
    auto after =
        std::upper_bound(kept.begin(), kept.end(), from,
                         [](uint64_t at, const ByteSpan& span) { return at < span.offset; });
    if (after != kept.begin() && std::prev(after)->offset + std::prev(after)->size > from)
        return true;
    return after != kept.end() && after->offset < to;
}

}  // namespace

std::vector<RemoteRequest> planPackageRanges(std::vector<ByteSpan> spans,
                                             const RangePlanLimits& limits,
                                             const std::vector<ByteSpan>& kept) {
    std::sort(spans.begin(), spans.end(),
              [](const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; });
    std::vector<ByteSpan> joined;
    for (const ByteSpan& span : spans) {
        if (span.size == 0) continue;
        if (!joined.empty()) {
            ByteSpan& last = joined.back();
            const uint64_t lastEnd = last.offset + last.size;
            const uint64_t end = std::max(lastEnd, span.offset + span.size);
            if (span.offset <= lastEnd + limits.joinGap && end - last.offset <= limits.maxRequest &&
                !touchesKept(kept, lastEnd, span.offset)) {
                last.size = end - last.offset;
                continue;
            }
        }
        joined.push_back(span);
    }
    uint64_t total = 0;
    for (const ByteSpan& span : joined) total += span.size;
    const uint64_t connections = std::max(1u, limits.connections);
    const uint64_t share = (total + connections - 1) / connections;
    const uint64_t most = std::max<uint64_t>(1, limits.maxRequests);
    // The share of each connection, at least minCut and at most maxRequest, but above total /
    // maxRequests: 10 MiB over 4 connections gives a share and a cut of 2.5 MiB.
    const uint64_t cut =
        std::max({uint64_t{1}, std::min(limits.maxRequest, std::max(share, limits.minCut)),
                  total / most + 1});
    std::vector<RemoteRequest> requests;
    for (const ByteSpan& span : joined) {
        // Cut into pieces of nearly equal size, none longer than the cut.
        const uint64_t pieces = (span.size + cut - 1) / cut;
        for (uint64_t i = 0, at = 0; i < pieces; ++i) {
            // Remaining bytes over remaining pieces, so sizes differ by at most one and the last
            // takes the rest: 10 bytes with a cut of 4 make pieces of 3, 3 and 4.
            const uint64_t size = (span.size - at) / (pieces - i);
            requests.push_back({std::string(), span.offset + at, size});
            at += size;
        }
    }
    return requests;
}

}  // namespace zul
