// The record of bytes a stopped rebuild received: read back only for the package it names, and
// never trusted beyond that package's bounds.
#include <gtest/gtest.h>

#include "received_ranges.h"
#include "sha256.h"
#include "temp_dir.h"

using namespace zul;
using namespace zul::test;

namespace {

using Spans = std::vector<std::pair<uint64_t, uint64_t>>;

// Turns spans into offset and size pairs so that gtest can compare and print them.
Spans pairs(const std::vector<ByteSpan>& spans) {
    Spans out;
    for (const ByteSpan& span : spans) out.emplace_back(span.offset, span.size);
    return out;
}

}  // namespace

TEST(ReceivedRanges, AreReadBackForTheirPackageOnly) {
    TempDir dir;
    const std::string path = dir.file("2client.rar.ranges");
    PackageManifest manifest;
    manifest.packageSize = 1000;
    manifest.packageSha256 = sha256Hex("package");
    // The empty span is dropped, and the overlapping 100..150 and 140..160 merge into 100..160,
    // sorted before 500..510.
    writeReceivedRanges(path, manifest, {{500, 10}, {0, 0}, {100, 50}, {140, 20}});
    EXPECT_EQ(pairs(readReceivedRanges(path, manifest)), (Spans{{100, 60}, {500, 10}}));

    PackageManifest other = manifest;
    other.packageSha256 = sha256Hex("another package");
    EXPECT_TRUE(readReceivedRanges(path, other).empty());
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"beyond the package", "range\t990\t11\n"},
        {"a huge size", "range\t1\t18446744073709551615\n"},
        {"not a number", "range\t1\tx\n"},
        {"an unknown line", "what\t1\t2\n"},
    };
    // A record as the reader expects it: a versioned first line, then the package's size and hash.
    // Each refused line follows a good range, so one bad line discards the whole record; 990 plus
    // 11 ends one byte past the 1000-byte package.
    const std::string head = "ZulUpdate-Ranges\t1\npackage\t1000\t" + manifest.packageSha256 + "\n";
    for (const auto& c : refused) {
        writeFile(path, head + "range\t0\t5\n" + c.text);
        EXPECT_TRUE(readReceivedRanges(path, manifest).empty()) << c.what;
    }
    writeFile(path, head + std::string(300 << 10, '\n'));
    EXPECT_TRUE(readReceivedRanges(path, manifest).empty()) << "larger than a record can be";
    // Writing no spans removes the record instead of leaving an empty one.
    writeReceivedRanges(path, manifest, {});
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing received: no record";
}

TEST(ReceivedRanges, TheMissingPartsOfASpan) {
    // Span 0..30 loses 10..15 and 20..25 to the kept spans, leaving 0..10, 15..20 and 25..30;
    // 12..22 keeps only 15..20; 130..150 overlaps kept 40..140 up to 140.
    const std::vector<ByteSpan> kept{{10, 5}, {20, 5}, {40, 100}};
    const struct {
        ByteSpan span;
        Spans missing;
    } cases[] = {
        {{0, 10}, {{0, 10}}},     {{0, 30}, {{0, 10}, {15, 5}, {25, 5}}},
        {{12, 10}, {{15, 5}}},    {{50, 20}, {}},
        {{130, 20}, {{140, 10}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pairs(spansMissingFrom(c.span, kept)), c.missing) << c.span.offset;
}
