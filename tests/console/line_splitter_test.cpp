#include "line_splitter.h"

#include <gtest/gtest.h>

using zul::LineSplitter;

namespace {

// Feeds the chunks one after another; the unterminated rest comes last.
std::vector<std::string> split(std::initializer_list<std::string_view> chunks) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::string_view chunk : chunks)
        for (auto& line : splitter.feed(chunk)) lines.push_back(line);
    std::string rest;
    if (splitter.takeUnterminated(rest)) lines.push_back(rest);
    return lines;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(LineSplitter, EndsLinesAtCrLfOrBoth) {
    EXPECT_EQ(split({"a\nb\r\nc\rd"}), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(split({"a\n\nb\r\n\r\n"}), (Lines{"a", "", "b", ""}));
    EXPECT_EQ(split({"a\r\rb\n\r"}), (Lines{"a", "", "b", ""}));  // LF CR is two ends
    EXPECT_EQ(split({"x\r\n"}), (Lines{"x"}));
    EXPECT_EQ(split({""}), Lines{});
}

TEST(LineSplitter, PairSplitOverTwoChunksEndsOneLine) {
    EXPECT_EQ(split({"ab\r", "\ncd\r", "", "\n"}), (Lines{"ab", "cd"}));
    EXPECT_EQ(split({"par", "tial"}), (Lines{"partial"}));
    EXPECT_EQ(split({"a\r", "b"}), (Lines{"a", "b"}));
}

TEST(LineSplitter, KeepsGbkBytesWhole) {
    // 中文 in code page 936: no byte of a two-byte character is CR or LF.
    EXPECT_EQ(split({"\xD6\xD0", "\xCE\xC4\r\n"}), (Lines{"\xD6\xD0\xCE\xC4"}));
}
