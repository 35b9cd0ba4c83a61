#pragma once
// The byte ranges of a multi-part download and the progress of each, free of any network code.
//
// A part covers [StartOffset, EndOffset) of the file: the plan gives part i the offsets
// i * size and (i + 1) * size (size = length div PartCount), the last part ends at the length,
// so neighbouring parts share their boundary value. The request header still names EndOffset
// ("Range: bytes=start-end"), which HTTP reads as inclusive: the server sends one byte more than
// the part owns (the first byte of the next part; nothing more for the last part, whose end is
// clipped by the server). A part keeps only the bytes inside its own span, so every byte of the
// file is written by exactly one part and no part writes past its range.
#include <cstdint>
#include <string>
#include <vector>

namespace zul {

struct DownloadPart {
    int64_t StartOffset = 0;
    int64_t EndOffset = 0;
    int64_t DataCount = 0;  // bytes written, counted from StartOffset
    std::u16string URL;

    int64_t span() const { return EndOffset - StartOffset; }
    int64_t nextOffset() const { return StartOffset + DataCount; }
    int64_t remaining() const { return span() - DataCount; }
    bool complete() const { return DataCount >= span(); }
    // "bytes=" + next offset + "-" + EndOffset, the value of the Range header.
    std::string rangeValue() const;
};

// Splits a file of `contentLength` bytes into `partCount` (>= 1) parts, all with DataCount 0.
std::vector<DownloadPart> planParts(int64_t contentLength, int partCount,
                                    const std::u16string& url);

// How many of `offered` bytes a part may still take: never more than its span allows.
int64_t acceptableBytes(const DownloadPart& part, int64_t pending, int64_t offered);

}  // namespace zul
