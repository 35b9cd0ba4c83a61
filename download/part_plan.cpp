/*
 * Computes each part's offsets and how many received bytes a part may still take, so whatever
 * arrives past a part's end is dropped.
 */
#include "part_plan.h"

#include <algorithm>

namespace zul {

std::string DownloadPart::rangeValue() const {
    return "bytes=" + std::to_string(nextOffset()) + "-" + std::to_string(EndOffset);
}

std::vector<DownloadPart> planParts(int64_t contentLength, int partCount,
                                    const std::u16string& url) {
    std::vector<DownloadPart> parts(static_cast<size_t>(partCount));
    const int64_t size = contentLength / partCount;
    for (int i = 0; i < partCount; ++i) {
        DownloadPart& part = parts[static_cast<size_t>(i)];
        part.StartOffset = i * size;
        // Length 10 in 3 parts: size 3, spans [0,3), [3,6), [6,10); the last part takes the
        // remainder.
        part.EndOffset = (i == partCount - 1) ? contentLength : (i + 1) * size;
        part.URL = url;
    }
    return parts;
}

int64_t acceptableBytes(const DownloadPart& part, int64_t pending, int64_t offered) {
    // Bytes already buffered but not yet written count against the room; a negative room clamps to
    // 0.
    const int64_t room = part.remaining() - pending;
    return std::clamp<int64_t>(room, 0, offered);
}

}  // namespace zul
