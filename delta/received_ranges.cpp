/*
 * Reads, writes and reduces the record of received package ranges. Reading accepts a bounded file
 * only when every line parses and its last package line matches the manifest, then normalizes the
 * ranges. Writing normalizes, keeps at most kMaxReceivedRanges of the longest and writes the
 * record whole, or removes it when nothing is left. spansMissingFrom gives the holes a normalized
 * list leaves in one span.
 */
#include "received_ranges.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "whole_file.h"

namespace zul {
namespace {

constexpr char kMagic[] = "ZulUpdate-Ranges\t1";
// A record of kMaxReceivedRanges lines is far below this.
constexpr size_t kMaxRecordBytes = 256 << 10;

// Only a text that is all decimal digits and fits in 64 bits passes: a sign, a space, an empty
// text or an overflow gives false.
bool number(std::string_view text, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    // Every tab starts a new field, so two tabs in a row give an empty field between them, and a
    // line without a tab gives one field.
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return out;
        start = tab + 1;
    }
}

std::string boundedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // One byte more than the limit is asked for, so a longer file is seen and treated like a
    // missing one: empty, which fails the first-line check.
    std::string text(kMaxRecordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text.size() > kMaxRecordBytes ? std::string() : text;
}

}  // namespace

std::vector<ByteSpan> normalizedSpans(std::vector<ByteSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; });
    std::vector<ByteSpan> joined;
    for (const ByteSpan& span : spans) {
        if (span.size == 0) continue;
        // Touching spans join too: {0, 10} and {10, 5} become {0, 15}.
        if (!joined.empty() && span.offset <= joined.back().offset + joined.back().size) {
            ByteSpan& last = joined.back();
            last.size = std::max(last.offset + last.size, span.offset + span.size) - last.offset;
        } else {
            joined.push_back(span);
        }
    }
    return joined;
}

std::vector<ByteSpan> readReceivedRanges(const std::string& path, const PackageManifest& manifest) {
    std::istringstream lines(boundedFile(path));
    std::string line;
    if (!std::getline(lines, line) || line != kMagic) return {};
    bool samePackage = false;
    std::vector<ByteSpan> spans;
    while (std::getline(lines, line)) {
        const std::vector<std::string_view> parts = fields(line);
        uint64_t a = 0, b = 0;
        if (parts.size() != 3 || !number(parts[1], a)) return {};
        if (parts[0] == "package") {
            // A later package line overrides an earlier one, and all ranges count for whichever
            // package line comes last.
            samePackage = a == manifest.packageSize && parts[2] == manifest.packageSha256;
        } else if (parts[0] == "range" && number(parts[2], b)) {
            // The bounds test is written so it cannot overflow: with a package of 100 bytes,
            // offset 90 and size 20 fail because 90 > 100 - 20.
            if (b > manifest.packageSize || a > manifest.packageSize - b) return {};
            if (spans.size() == kMaxReceivedRanges) return {};
            spans.push_back({a, b});
        } else {
            return {};
        }
    }
    return samePackage ? normalizedSpans(std::move(spans)) : std::vector<ByteSpan>{};
}

void writeReceivedRanges(const std::string& path, const PackageManifest& manifest,
                         const std::vector<ByteSpan>& spans) {
    const std::vector<ByteSpan> kept = normalizedSpans(spans);
    if (kept.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return;
    }
    std::ostringstream out;
    out << kMagic << "\npackage\t" << manifest.packageSize << '\t' << manifest.packageSha256
        << '\n';
    // The longest ranges are the ones worth keeping when there are too many.
    std::vector<ByteSpan> longest = kept;
    if (longest.size() > kMaxReceivedRanges) {
        // Keeps the kMaxReceivedRanges longest, in no particular order; reading normalizes them
        // again.
        std::nth_element(longest.begin(), longest.begin() + kMaxReceivedRanges, longest.end(),
                         [](const ByteSpan& a, const ByteSpan& b) { return a.size > b.size; });
        longest.resize(kMaxReceivedRanges);
    }
    for (const ByteSpan& span : longest)
        out << "range\t" << span.offset << '\t' << span.size << '\n';
    writeWholeFile(path, out.str(), 0644);
}

std::vector<ByteSpan> spansMissingFrom(const ByteSpan& span, const std::vector<ByteSpan>& kept) {
    std::vector<ByteSpan> missing;
    uint64_t at = span.offset;
    const uint64_t end = span.offset + span.size;
    auto next =
        std::upper_bound(kept.begin(), kept.end(), at,
                         [](uint64_t offset, const ByteSpan& k) { return offset < k.offset; });
    // Steps back to the last kept span starting at or before the span, which may already cover its
    // start.
    if (next != kept.begin()) --next;
    for (; next != kept.end() && next->offset < end && at < end; ++next) {
        const uint64_t keptEnd = next->offset + next->size;
        if (keptEnd <= at) continue;
        if (next->offset > at) missing.push_back({at, next->offset - at});
        at = std::max(at, keptEnd);
    }
    if (at < end) missing.push_back({at, end - at});
    return missing;
}

}  // namespace zul
