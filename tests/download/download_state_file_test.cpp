/*
 * Checks that DownloadStateFile saves a DownloadState as a profile with a GLOBAL section and one
 * PART_n section per part, and reads it back. ProfileFile reads the saved file on its own, so the
 * key names are pinned as well as the round trip. A rewrite keeps sections it does not own and
 * drops parts beyond the new count. Files that are missing, malformed, inconsistent or too large
 * make read throw DownloadStateError.
 */
#include "download_state_file.h"

#include <gtest/gtest.h>

#include "profile_file.h"
#include "temp_dir.h"

namespace zul {
namespace {

// The same code page is used for writing and reading, so both sides convert text alike.
const CodePage kCodePage("CP936");

DownloadState sampleState(int parts) {
    DownloadState state;
    state.Url = u"http://srv/17.2.100.5/datasnap.rar";
    state.ContentLength = 5'000'000'000LL;  // beyond 32 bits
    // planParts splits the length by whole bytes: 5,000,000,000 over three gives a step of
    // 1,666,666,666, so part 1 starts there, part 2 at 3,333,333,332, and the last part ends at
    // the full length.
    state.Parts = planParts(state.ContentLength, parts, state.Url);
    state.PartCount = parts;
    // A nonzero DataCount on one part shows that received counts survive the round trip.
    state.Parts[0].DataCount = 123;
    state.ETag = "\"5f3a-1e8485\"";
    state.LastModified = "Sun, 13 Dec 2026 10:00:00 GMT";
    return state;
}

TEST(DownloadStateFile, RoundTripsAndUsesTheSharedKeyNames) {
    test::TempDir dir;
    const std::string path = dir.file("a.rar.down");
    DownloadStateFile(path, kCodePage).write(sampleState(3));

    // GLOBAL spells the key Url while part sections use URL; both are checked as written.
    const ProfileFile file(path, kCodePage);
    EXPECT_EQ(file.readString(u"GLOBAL", u"Url", u""), u"http://srv/17.2.100.5/datasnap.rar");
    EXPECT_EQ(file.readInt64(u"GLOBAL", u"ContentLength", 0), 5'000'000'000LL);
    EXPECT_EQ(file.readInteger(u"GLOBAL", u"PartCount", 0), 3);
    EXPECT_EQ(file.readInt64(u"PART_2", u"StartOffset", 0), 3'333'333'332LL);
    EXPECT_EQ(file.readInt64(u"PART_2", u"EndOffset", 0), 5'000'000'000LL);
    EXPECT_EQ(file.readInt64(u"PART_0", u"DataCount", 0), 123);
    EXPECT_EQ(file.readString(u"PART_1", u"URL", u""), u"http://srv/17.2.100.5/datasnap.rar");

    const DownloadState back = DownloadStateFile(path, kCodePage).read();
    EXPECT_EQ(back.Url, u"http://srv/17.2.100.5/datasnap.rar");
    EXPECT_EQ(back.PartCount, 3);
    ASSERT_EQ(back.Parts.size(), 3u);
    EXPECT_EQ(back.Parts[1].StartOffset, 1'666'666'666LL);
    EXPECT_EQ(back.Parts[0].DataCount, 123);
    EXPECT_EQ(back.ETag, "\"5f3a-1e8485\"");
    EXPECT_EQ(back.LastModified, "Sun, 13 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(file.readString(u"GLOBAL", u"ETag", u""), u"\"5f3a-1e8485\"");
}

// A state file written before the file's validators were kept still resumes, without them.
TEST(DownloadStateFile, AFileWithoutValidatorsReadsWithEmptyOnes) {
    test::TempDir dir;
    const std::string path = dir.file("old.down");
    // Lines end with CRLF here, and neither ETag nor LastModified is present.
    test::writeFile(
        path,
        "[GLOBAL]\r\nUrl=http://h/f\r\nContentLength=10\r\nPartCount=2\r\n"
        "[PART_0]\r\nStartOffset=0\r\nEndOffset=5\r\nDataCount=5\r\nURL=http://h/f\r\n"
        "[PART_1]\r\nStartOffset=5\r\nEndOffset=10\r\nDataCount=1\r\nURL=http://h/f\r\n");
    const DownloadState state = DownloadStateFile(path, kCodePage).read();
    EXPECT_EQ(state.ContentLength, 10);
    EXPECT_TRUE(state.ETag.empty());
    EXPECT_TRUE(state.LastModified.empty());
    EXPECT_EQ(state.Parts[1].DataCount, 1);
}

TEST(DownloadStateFile, RewriteKeepsForeignSectionsAndDropsOldParts) {
    test::TempDir dir;
    const std::string path = dir.file("a.rar.down");
    // The Complete section comes first; after writing five parts and then two, it must still head
    // the file and PART_2 to PART_4 must be gone.
    test::writeFile(path, "[Complete]\r\nCompleted=1\r\n");
    DownloadStateFile(path, kCodePage).write(sampleState(5));
    DownloadStateFile(path, kCodePage).write(sampleState(2));

    const ProfileFile file(path, kCodePage);
    EXPECT_TRUE(file.readBool(u"Complete", u"Completed", false));
    EXPECT_TRUE(file.sectionExists(u"PART_1"));
    EXPECT_FALSE(file.sectionExists(u"PART_2"));
    EXPECT_FALSE(file.sectionExists(u"PART_4"));
    EXPECT_EQ(DownloadStateFile(path, kCodePage).read().Parts.size(), 2u);
    EXPECT_EQ(test::readFile(path).rfind("[Complete]\r\nCompleted=1\r\n", 0), 0u);
}

// A well-formed state file of 17 parts: one more than a download ever has.
std::string seventeenParts() {
    // Seventeen 10-byte parts tile 0..170 exactly, so the part count is the only thing wrong.
    std::string text = "[GLOBAL]\nUrl=http://h/f\nContentLength=170\nPartCount=17\n";
    for (int i = 0; i < 17; ++i) {
        text += "[PART_" + std::to_string(i) + "]\nStartOffset=" + std::to_string(i * 10) +
                "\nEndOffset=" + std::to_string(i * 10 + 10) + "\nDataCount=0\n";
    }
    return text;
}

TEST(DownloadStateFile, RefusesFilesItCannotResumeFrom) {
    // Each text breaks one rule: a missing PART_1, a DataCount of 11 over a 10-byte span, an
    // EndOffset of 11 past a length of 10, no Url, a line cut mid-key, or 100 KiB of padding. The
    // binary case is built with an explicit length so that its null bytes stay in the text.
    const std::pair<const char*, std::string> cases[] = {
        {"missing GLOBAL", "[PART_0]\nStartOffset=0\nEndOffset=10\nDataCount=0\n"},
        {"part count mismatch",
         "[GLOBAL]\nUrl=http://h/f\nContentLength=10\nPartCount=2\n"
         "[PART_0]\nStartOffset=0\nEndOffset=10\nDataCount=0\n"},
        {"gap in part indexes",
         "[GLOBAL]\nUrl=http://h/f\nContentLength=10\nPartCount=2\n"
         "[PART_0]\nStartOffset=0\nEndOffset=5\nDataCount=0\n"
         "[PART_2]\nStartOffset=5\nEndOffset=10\nDataCount=0\n"},
        {"data count beyond span",
         "[GLOBAL]\nUrl=http://h/f\nContentLength=10\nPartCount=1\n"
         "[PART_0]\nStartOffset=0\nEndOffset=10\nDataCount=11\n"},
        {"range beyond length",
         "[GLOBAL]\nUrl=http://h/f\nContentLength=10\nPartCount=1\n"
         "[PART_0]\nStartOffset=0\nEndOffset=11\nDataCount=0\n"},
        {"no url",
         "[GLOBAL]\nContentLength=10\nPartCount=1\n"
         "[PART_0]\nStartOffset=0\nEndOffset=10\nDataCount=0\n"},
        {"garbage", std::string("\x7f"
                                "ELF\x02\x01\x01\0\0\0garbage\n[[[\n=",
                                22)},
        {"truncated line",
         "[GLOBAL]\nUrl=http://h/f\nContentLength=10\nPartCount=1\n"
         "[PART_0]\nStartOffset=0\nEndOffset=10\nDataCou"},
        {"more parts than a download has", seventeenParts()},
        {"larger than a state file can be",
         "[GLOBAL]\nUrl=http://h/f\nContentLength=10\nPartCount=1\n"
         "[PART_0]\nStartOffset=0\nEndOffset=10\nDataCount=0\n" +
             std::string(100 * 1024, ';')},
    };
    test::TempDir dir;
    for (const auto& [name, text] : cases) {
        const std::string path = dir.file("s.down");
        test::writeFile(path, text);
        EXPECT_THROW(DownloadStateFile(path, kCodePage).read(), DownloadStateError) << name;
    }
    // A file that does not exist throws the same error rather than reading as an empty state.
    EXPECT_THROW(DownloadStateFile(dir.file("absent.down"), kCodePage).read(), DownloadStateError);
}

}  // namespace
}  // namespace zul
