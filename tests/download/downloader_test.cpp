// The downloader against a real nginx on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "download_events.h"
#include "download_state_file.h"
#include "fault_http_server.h"
#include "nginx_server.h"
#include "profile_file.h"
#include "temp_dir.h"

namespace zul {
namespace {

using test::DownloadEvents;

// Every downloader, state-file reader and profile reader in this file uses this one code page, so
// the state file is read back with the encoding it was written with.
const CodePage kCodePage("UTF-8");

// Each test gets a fresh served folder, a fresh work folder and its own server, so a test never
// sees another test's file, state file or requests.
class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureQtApplication();
        // 3 MiB plus 7 bytes keeps the length from dividing evenly by 2 or 16 parts, so the last
        // part's span differs from the others.
        content_ = test::randomBytes(3 * 1024 * 1024 + 7, 42);
        test::writeFile(www_.file("pkg.rar"), content_);
        // Configured before start, so the running server already serves /slow/ at the lower rate;
        // at 256 KiB/s a few MiB take several seconds, long enough to pause or abort mid-part.
        server_.addRateLimitedLocation("/slow/", "256k");
        server_.start();
    }
    std::string url(const std::string& name = "pkg.rar") const { return server_.baseUrl() + name; }
    std::string slowUrl() const { return server_.baseUrl() + "slow/pkg.rar"; }

    // Sets what Start needs: the address, the part count, the state file's path and a newly
    // created output file.
    void prepare(TMultipartHttpDownloader& downloader, const std::string& address, int parts) {
        downloader.URL = utf8ToUtf16(address);
        downloader.PartCount = parts;
        downloader.SetStateFileName(statePath());
        downloader.FileStream = DownloadFile::create(localPath());
    }
    std::string localPath() const { return work_.file("pkg.rar"); }
    std::string statePath() const { return work_.file("pkg.rar.down"); }

    test::TempDir www_;
    test::TempDir work_;
    test::NginxServer server_{www_.dir()};
    std::string content_;
};

TEST_F(DownloaderTest, WholeFileArrivesByteForByteWithAnyPartCount) {
    // The same local and state paths are reused on each pass; that works because a finished
    // download leaves no state file behind (checked at the end of the loop).
    for (int parts : {2, 5, 16}) {
        TMultipartHttpDownloader downloader(kCodePage);
        DownloadEvents events;
        events.attach(downloader);
        prepare(downloader, url(), parts);
        downloader.Start();
        EXPECT_TRUE(events.done.empty()) << "Start returns before the download ends";
        ASSERT_TRUE(events.waitDone()) << parts;
        ASSERT_EQ(events.done.size(), 1u);
        EXPECT_EQ(events.done[0], std::make_pair(200, std::u16string(u"OK")));
        EXPECT_FALSE(events.fileHeldAtDone) << "the file is released before the final report";
        EXPECT_EQ(test::readFile(localPath()), content_) << parts << " parts";
        // Each report is (start, span, first write offset); the loop checks the parts tile the
        // file: each starts where the one before ended, a fresh part starts writing at its own
        // start, and ends at start + span.
        ASSERT_EQ(events.segments.size(), static_cast<size_t>(parts));
        int64_t spans = 0;
        for (size_t i = 0; i < events.segments.size(); ++i) {
            const auto& [start, span, init] = events.segments[i];
            EXPECT_EQ(start, spans);
            EXPECT_EQ(init, start);
            spans += span;
            EXPECT_EQ(events.positions[static_cast<int>(i)], start + span) << "part " << i;
        }
        // The spans together are exactly the file, here 3145735 bytes, so no byte is left out or
        // fetched twice.
        EXPECT_EQ(spans, static_cast<int64_t>(content_.size()));
        EXPECT_GE(events.stats, 3);  // after Start, after the length, the closing average
        EXPECT_EQ(downloader.ContentLength(), static_cast<int64_t>(content_.size()));
        EXPECT_EQ(downloader.TotalCount(), static_cast<int64_t>(content_.size()));
        EXPECT_DOUBLE_EQ(downloader.PercentDone(), 100.0);
        EXPECT_GT(downloader.CurSpeed(), 0.0);
        EXPECT_FALSE(test::exists(statePath())) << "only a pause writes the state file";
    }
}

TEST_F(DownloaderTest, SlowPartsShowTheirProgressEverySecond) {
    // 2 parts at 256 KiB/s each fill their 1 MiB write blocks only after 4 seconds; the
    // statistics of the first seconds must count what has been received all the same.
    DownloaderTuning tuning;
    // 1 MiB write blocks: at 256 KiB/s a part fills one only after about 4 seconds, so bytes
    // counted before then are still in memory, not yet on disk.
    tuning.writeBlockBytes = 1 << 20;
    TMultipartHttpDownloader downloader(kCodePage, tuning);
    DownloadEvents events;
    events.attach(downloader);
    prepare(downloader, slowUrl(), 2);
    downloader.Start();
    ASSERT_TRUE(test::runEventsUntil([&] { return events.stats >= 4; }, 10000));
    // More than one second's worth of a single part's rate shows that the unwritten bytes are
    // counted.
    EXPECT_GT(downloader.TotalCount(), 256 * 1024);
    EXPECT_LT(downloader.TotalCount(), static_cast<int64_t>(content_.size()));
    EXPECT_GT(events.positions[0], 0);
    downloader.Pause();
    ASSERT_TRUE(events.waitDone(1, 10000));
    const int64_t written = downloader.TotalCount();
    // Part 0 starts at offset 0, so its first 256 KiB on disk must match the content once Pause
    // has flushed it.
    EXPECT_EQ(test::readFile(localPath()).substr(0, 256 * 1024), content_.substr(0, 256 * 1024));
    EXPECT_GT(written, 0);
}

TEST_F(DownloaderTest, ADownloaderThatDisappearsWithoutPauseLeavesAStateFileToResumeFrom) {
    DownloaderTuning tuning;
    // A checkpoint every 300 ms gives several state-file writes within the 1.6 s run below.
    tuning.checkpointInterval = std::chrono::milliseconds(300);
    {
        // The process is killed: no Pause, no final report, only what the checkpoints wrote.
        TMultipartHttpDownloader first(kCodePage, tuning);
        prepare(first, slowUrl(), 3);
        first.Start();
        // Leaving the scope destroys the downloader with parts still running, as if the process
        // had died.
        test::runEventsFor(1600);
    }
    const DownloadState saved = DownloadStateFile(statePath(), kCodePage).read();
    ASSERT_EQ(saved.PartCount, 3);
    int64_t savedBytes = 0;
    for (const DownloadPart& part : saved.Parts) {
        // About 1 MiB per part at 256 KiB/s needs about 4 s, so no part has finished after 1.6 s.
        EXPECT_LT(part.DataCount, part.span());
        savedBytes += part.DataCount;
        // What the state file counts is on disk.
        EXPECT_EQ(test::readFile(localPath()).substr(part.StartOffset, part.DataCount),
                  content_.substr(part.StartOffset, part.DataCount));
    }
    EXPECT_GT(savedBytes, 0);

    TMultipartHttpDownloader second(kCodePage, tuning);
    DownloadEvents events;
    events.attach(second);
    second.SetStateFileName(statePath());
    // Opens the existing partial file instead of creating a new one through prepare, so the bytes
    // the checkpoints counted stay in place.
    second.FileStream = DownloadFile::openForWriting(localPath());
    second.Resume();
    // Resume sets the count from the state file before any new byte arrives.
    EXPECT_EQ(second.TotalCount(), savedBytes);
    ASSERT_TRUE(events.waitDone(1, 30000));
    EXPECT_EQ(events.done[0].first, 200);
    EXPECT_EQ(test::readFile(localPath()), content_);
}

TEST_F(DownloaderTest, AnAbortedDownloadLeavesNoCheckpoint) {
    DownloaderTuning tuning;
    tuning.checkpointInterval = std::chrono::milliseconds(200);
    TMultipartHttpDownloader downloader(kCodePage, tuning);
    DownloadEvents events;
    events.attach(downloader);
    prepare(downloader, slowUrl(), 2);
    downloader.Start();
    test::runEventsFor(1200);
    // While parts run, checkpoints have written a state file; Abort must remove it.
    ASSERT_TRUE(test::exists(statePath())) << "checkpoints are written while parts run";
    downloader.Abort();
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done[0].first, 503);
    EXPECT_FALSE(test::exists(statePath()));
}

TEST_F(DownloaderTest, PausedDownloadResumesInANewDownloaderAndFinishes) {
    DownloaderTuning tuning;
    // 64 KiB blocks fill in about a quarter second at 256 KiB/s, so after 1.2 s each of the 4
    // parts has written something, which the check on DataCount > 0 below relies on.
    tuning.writeBlockBytes = 64 * 1024;
    {
        TMultipartHttpDownloader first(kCodePage, tuning);
        DownloadEvents events;
        events.attach(first);
        prepare(first, slowUrl(), 4);
        first.Start();
        test::runEventsFor(1200);
        first.Pause();
        EXPECT_TRUE(events.done.empty()) << "running parts stop after Pause has returned";
        ASSERT_TRUE(events.waitDone());
        // A little more event processing shows no second report follows the first.
        test::runEventsFor(100);
        ASSERT_EQ(events.done.size(), 1u);
        EXPECT_EQ(events.done[0], std::make_pair(204, std::u16string(u"Transfert paused")));
        EXPECT_FALSE(events.fileHeldAtDone);
    }
    const DownloadState saved = DownloadStateFile(statePath(), kCodePage).read();
    ASSERT_EQ(saved.PartCount, 4);
    EXPECT_EQ(saved.Url, utf8ToUtf16(slowUrl()));
    int64_t savedBytes = 0;
    for (const DownloadPart& part : saved.Parts) {
        EXPECT_GT(part.DataCount, 0);
        EXPECT_LT(part.DataCount, part.span());
        savedBytes += part.DataCount;
    }
    // A Completed key set to false stays in the state file that Resume reads below.
    ProfileFile(statePath(), kCodePage).writeBool(u"Complete", u"Completed", false);

    TMultipartHttpDownloader second(kCodePage, tuning);
    DownloadEvents events;
    events.attach(second);
    // Deliberately different from the saved values: Resume must replace the URL and the part count
    // with those in the state file.
    second.URL = utf8ToUtf16(url());  // replaced by the state file's values
    second.PartCount = 9;
    second.SetStateFileName(statePath());
    second.FileStream = DownloadFile::openForWriting(localPath());
    second.Resume();
    EXPECT_EQ(second.URL, utf8ToUtf16(slowUrl()));
    EXPECT_EQ(second.PartCount, 4);
    EXPECT_EQ(second.TotalCount(), savedBytes);
    ASSERT_EQ(events.segments.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Each resumed part starts writing just after the bytes it had saved, not at its start.
        EXPECT_EQ(events.segments[i][2], saved.Parts[i].StartOffset + saved.Parts[i].DataCount);
    }
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done[0].first, 200);
    EXPECT_EQ(test::readFile(localPath()), content_);
    // Saved bytes plus fetched bytes equal the file's size exactly.
    EXPECT_EQ(second.TotalCount(), static_cast<int64_t>(content_.size()))
        << "a resumed part fetches only what it lacks";

    // Pausing the finished download: each part stops at once, inside the call.
    second.Pause();
    ASSERT_EQ(events.done.size(), 5u);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(events.done[i], std::make_pair(204, std::u16string(u"Transfert paused")));
    }
    const DownloadState finished = DownloadStateFile(statePath(), kCodePage).read();
    for (const DownloadPart& part : finished.Parts) EXPECT_TRUE(part.complete());
    EXPECT_TRUE(ProfileFile(statePath(), kCodePage).keyExists(u"Complete", u"Completed"));

    // Aborting it: one 503 per part, at once, and the state file stays as it was.
    const std::string stateBefore = test::readFile(statePath());
    // 4 more reports make 9; Abort of a finished download leaves the state file byte for byte as
    // it was.
    second.Abort();
    ASSERT_EQ(events.done.size(), 9u);
    EXPECT_EQ(events.done[8], std::make_pair(503, std::u16string(u"Transfert aborted")));
    EXPECT_EQ(test::readFile(statePath()), stateBefore);
}

// Every write replaces the state file with a new one, so its inode tells whether it was
// written again.
ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The completion mark goes into the state file together with the parts, in one write; the
// Pause that follows still reports once per part but writes nothing more. A state file removed
// since is written again.
TEST_F(DownloaderTest, AFinishedDownloadIsMarkedCompleteInOneWrite) {
    TMultipartHttpDownloader downloader(kCodePage);
    DownloadEvents events;
    events.attach(downloader);
    prepare(downloader, url(), 5);
    // MarkComplete before any download has finished throws instead of writing a state file.
    EXPECT_THROW(downloader.MarkComplete(), std::logic_error) << "nothing has finished yet";
    downloader.Start();
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.done[0].first, 200);
    // A successful end writes no state file; only MarkComplete creates one here.
    ASSERT_FALSE(test::exists(statePath()));

    downloader.MarkComplete();
    const ino_t marked = inodeOf(statePath());
    ASSERT_NE(marked, 0u);
    EXPECT_EQ(ProfileFile(statePath(), kCodePage).readString(u"Complete", u"Completed", u""), u"1");
    const DownloadState state = DownloadStateFile(statePath(), kCodePage).read();
    ASSERT_EQ(state.PartCount, 5);
    for (const DownloadPart& part : state.Parts) EXPECT_TRUE(part.complete());

    // Five parts report (1 + 5 = 6), yet the state file keeps its inode, so this Pause did not
    // rewrite it.
    downloader.Pause();
    EXPECT_EQ(events.done.size(), 6u);
    EXPECT_EQ(inodeOf(statePath()), marked) << "the Pause after the mark wrote the file again";

    std::filesystem::remove(statePath());
    // With the file gone, this Pause reports 5 more (11) and writes it again with the parts but no
    // completion mark.
    downloader.Pause();
    EXPECT_EQ(events.done.size(), 11u);
    EXPECT_EQ(DownloadStateFile(statePath(), kCodePage).read().PartCount, 5);
    EXPECT_FALSE(ProfileFile(statePath(), kCodePage).keyExists(u"Complete", u"Completed"));
}

TEST_F(DownloaderTest, AbortEndsWith503AndWritesNoStateFile) {
    TMultipartHttpDownloader downloader(kCodePage);
    DownloadEvents events;
    events.attach(downloader);
    prepare(downloader, slowUrl(), 3);
    downloader.Start();
    test::runEventsFor(400);
    downloader.Abort();
    // Abort returns before its report, which arrives later through the event loop.
    EXPECT_TRUE(events.done.empty());
    ASSERT_TRUE(events.waitDone());
    test::runEventsFor(100);
    ASSERT_EQ(events.done.size(), 1u);
    EXPECT_EQ(events.done[0], std::make_pair(503, std::u16string(u"Transfert aborted")));
    EXPECT_FALSE(test::exists(statePath()));
    // After the end the downloader has let go of the output stream.
    EXPECT_EQ(downloader.FileStream, nullptr);
}

// (A refused connection is tried again: see FirstRequest in downloader_fault_test.cpp.)
TEST_F(DownloaderTest, FailedFirstRequestEndsWithOneReportAndNoParts) {
    // A missing file on a working server gives the server's status and reason phrase; a host name
    // that cannot resolve gives a code that is not an HTTP status.
    const std::pair<std::string, std::pair<int, std::u16string>> cases[] = {
        {url("missing.rar"), {404, u"Not Found"}},
        {"http://zulupdate-test.invalid/pkg.rar", {11001, u"Download failed"}},
    };
    for (const auto& [address, expected] : cases) {
        TMultipartHttpDownloader downloader(kCodePage);
        DownloadEvents events;
        events.attach(downloader);
        prepare(downloader, address, 5);
        downloader.Start();
        ASSERT_TRUE(events.waitDone()) << address;
        test::runEventsFor(50);
        ASSERT_EQ(events.done.size(), 1u) << address;
        EXPECT_EQ(events.done[0], expected) << address;
        EXPECT_TRUE(events.segments.empty());
        EXPECT_FALSE(events.fileHeldAtDone);
        // Nothing runs after a failed first request, so Pause neither reports nor writes a state
        // file.
        downloader.Pause();  // nothing runs: no further report, no state file
        EXPECT_EQ(events.done.size(), 1u);
        EXPECT_FALSE(test::exists(statePath()));
    }
}

// One part is refused by Start with out_of_range; the test checks the message's exact text.
TEST_F(DownloaderTest, StartNeedsAtLeastTwoParts) {
    TMultipartHttpDownloader downloader(kCodePage);
    prepare(downloader, url(), 1);
    try {
        downloader.Start();
        FAIL() << "Start accepted one part";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "PartCount must be positive");
    }
}

TEST_F(DownloaderTest, ResumeRefusesAStateFileItCannotUse) {
    // A state file with only a URL and no parts makes Resume throw instead of starting.
    test::writeFile(statePath(), "[GLOBAL]\r\nUrl=x\r\n");
    TMultipartHttpDownloader downloader(kCodePage);
    downloader.SetStateFileName(statePath());
    downloader.FileStream = DownloadFile::create(localPath());
    EXPECT_THROW(downloader.Resume(), DownloadStateError);
}

TEST_F(DownloaderTest, StateFileNameWithoutFolderLivesInTheCurrentFolder) {
    TMultipartHttpDownloader downloader(kCodePage);
    // A bare name gets "./" in front; a path that already has a folder is kept unchanged.
    downloader.SetStateFileName("a.rar.down");
    EXPECT_EQ(downloader.StateFileName(), "./a.rar.down");
    downloader.SetStateFileName("/x/a.rar.down");
    EXPECT_EQ(downloader.StateFileName(), "/x/a.rar.down");
}

TEST_F(DownloaderTest, FailedWriteIsReportedAndAbortsTheDownload) {
    TMultipartHttpDownloader downloader(kCodePage);
    DownloadEvents events;
    events.attach(downloader);
    prepare(downloader, url(), 3);
    // Every write to /dev/full fails with ENOSPC, so the first block write fails.
    downloader.FileStream = DownloadFile::openForWriting("/dev/full");  // every write: ENOSPC
    downloader.Start();
    ASSERT_TRUE(events.waitDone());
    ASSERT_FALSE(events.exceptions.empty());
    // The write failure reaches the exception handler with a message containing "cannot write",
    // and the download ends with 503.
    EXPECT_NE(events.exceptions[0].find("cannot write"), std::string::npos) << events.exceptions[0];
    EXPECT_EQ(events.done[0].first, 503);
}

TEST_F(DownloaderTest, ExceptionInAHandlerAbortsUnlessTheHandlerKeepsItRunning) {
    for (bool canClose : {true, false}) {
        TMultipartHttpDownloader downloader(kCodePage);
        DownloadEvents events;
        events.attach(downloader);
        // canClose decides whether a handler's exception aborts the download (503) or lets it
        // finish (200).
        events.canClose = canClose;
        downloader.OnProgressAddSegment = [](int64_t, int64_t, int64_t) {
            throw std::runtime_error("segment handler failed");
        };
        prepare(downloader, url(), 2);
        downloader.Start();
        ASSERT_TRUE(events.waitDone());
        // Two parts give two segment reports, each throwing once.
        ASSERT_EQ(events.exceptions.size(), 2u) << "one per segment report";
        EXPECT_EQ(events.exceptions[0], "segment handler failed");
        EXPECT_EQ(events.done[0].first, canClose ? 503 : 200);
    }
}

TEST_F(DownloaderTest, AnExceptionBeforeTheFirstAnswerEndsTheDownloadWithCode3) {
    TMultipartHttpDownloader downloader(kCodePage);
    DownloadEvents events;
    events.attach(downloader);
    // Stats are reported right after Start, so this throws before any answer has arrived, which
    // ends the download with code 3.
    downloader.OnShowStats = [] { throw std::runtime_error("stats handler failed"); };
    prepare(downloader, url(), 2);
    downloader.Start();
    EXPECT_TRUE(events.done.empty());
    ASSERT_TRUE(events.waitDone());
    test::runEventsFor(100);
    ASSERT_EQ(events.done.size(), 1u);
    EXPECT_EQ(events.done[0], std::make_pair(3, std::u16string(u"Download failed")));
    EXPECT_EQ(events.exceptions, std::vector<std::string>{"stats handler failed"});
}

TEST(DownloaderFirstRequest, PauseDuringTheFirstRequestEndsWithCode3AndNoStateFile) {
    test::ensureQtApplication();
    test::FaultPlan plan;
    // The server holds its first answer 1.5 s, so the Pause at 200 ms lands while the first
    // request is still waiting.
    plan.firstReplyDelayMs = 1500;
    test::FaultHttpServer server(test::randomBytes(1000, 1), plan);
    test::TempDir work;
    TMultipartHttpDownloader downloader(kCodePage);
    DownloadEvents events;
    events.attach(downloader);
    downloader.URL = utf8ToUtf16(server.url());
    downloader.PartCount = 5;
    downloader.SetStateFileName(work.file("f.down"));
    downloader.FileStream = DownloadFile::create(work.file("f"));
    downloader.Start();
    test::runEventsFor(200);
    downloader.Pause();
    EXPECT_TRUE(events.done.empty());
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done[0], std::make_pair(3, std::u16string(u"Download failed")));
    EXPECT_FALSE(test::exists(work.file("f.down")));
    // No part had started, so no segment was reported and no state file was written.
    EXPECT_TRUE(events.segments.empty());
}

}  // namespace
}  // namespace zul
