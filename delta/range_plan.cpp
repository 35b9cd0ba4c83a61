#include "range_plan.h"

#include <algorithm>

namespace zul {

std::vector<RemoteRequest> planPackageRanges(std::vector<ByteSpan> spans,
                                             const RangePlanLimits& limits) {
    std::sort(spans.begin(), spans.end(),
              [](const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; });
    std::vector<ByteSpan> joined;
    for (const ByteSpan& span : spans) {
        if (span.size == 0) continue;
        if (!joined.empty()) {
            ByteSpan& last = joined.back();
            const uint64_t lastEnd = last.offset + last.size;
            const uint64_t end = std::max(lastEnd, span.offset + span.size);
            if (span.offset <= lastEnd + limits.joinGap && end - last.offset <= limits.maxRequest) {
                last.size = end - last.offset;
                continue;
            }
        }
        joined.push_back(span);
    }
    std::vector<RemoteRequest> requests;
    for (const ByteSpan& span : joined) {
        for (uint64_t at = 0; at < span.size; at += limits.maxRequest)
            requests.push_back(
                {std::string(), span.offset + at, std::min(limits.maxRequest, span.size - at)});
    }
    return requests;
}

}  // namespace zul
