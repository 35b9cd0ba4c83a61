#include "download_state_file.h"

#include <gtest/gtest.h>

#include "profile_file.h"
#include "temp_dir.h"

namespace zul {
namespace {

const CodePage kCodePage("CP936");

DownloadState sampleState(int parts) {
    DownloadState state;
    state.Url = u"http://srv/17.2.100.5/datasnap.rar";
    state.ContentLength = 5'000'000'000LL;  // beyond 32 bits
    state.Parts = planParts(state.ContentLength, parts, state.Url);
    state.PartCount = parts;
    state.Parts[0].DataCount = 123;
    return state;
}

TEST(DownloadStateFile, RoundTripsAndUsesTheSharedKeyNames) {
    test::TempDir dir;
    const std::string path = dir.file("a.rar.down");
    DownloadStateFile(path, kCodePage).write(sampleState(3));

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
}

TEST(DownloadStateFile, RewriteKeepsForeignSectionsAndDropsOldParts) {
    test::TempDir dir;
    const std::string path = dir.file("a.rar.down");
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

TEST(DownloadStateFile, RefusesFilesItCannotResumeFrom) {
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
    };
    test::TempDir dir;
    for (const auto& [name, text] : cases) {
        const std::string path = dir.file("s.down");
        test::writeFile(path, text);
        EXPECT_THROW(DownloadStateFile(path, kCodePage).read(), DownloadStateError) << name;
    }
    EXPECT_THROW(DownloadStateFile(dir.file("absent.down"), kCodePage).read(), DownloadStateError);
}

}  // namespace
}  // namespace zul
