// The downloader against a server that misbehaves on purpose.
#include <gtest/gtest.h>

#include "fault_download.h"
#include "nginx_server.h"

namespace zul {
namespace {

using test::DownloadEvents;
using test::FaultTest;
using test::kCodePage;

// A part whose connection drops goes on from the bytes it already wrote, not from its start.
TEST_F(FaultTest, APartWhoseConnectionDropsContinuesWhereItBrokeOff) {
    test::FaultPlan plan;
    plan.truncatedRangeReplies = 2;
    Run run(*this, plan, 4);
    auto& [server, downloader, events, notices] = run;
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done[0].first, 200);
    EXPECT_EQ(test::readFile(localPath()), content_);
    EXPECT_EQ(rangeRequests(server), 6u) << "four parts plus two continued";
    EXPECT_EQ(continuedRanges(server, 4), 2u) << "the repeated requests start inside their parts";
}

// A link that drops every connection after 1 MiB still delivers a 20 MiB file in 4 parts:
// every attempt adds its MiB.
TEST_F(FaultTest, ALinkThatCutsEveryConnectionStillDeliversTheWholeFile) {
    const std::string big = test::randomBytes(20 * 1024 * 1024 + 5, 11);
    test::FaultPlan plan;
    plan.cutAfterBytes = 1024 * 1024;
    Run run(*this, plan, 4, quickRetries(), &big);
    auto& [server, downloader, events, notices] = run;
    ASSERT_TRUE(events.waitDone(1, 60000));
    EXPECT_EQ(events.done[0].first, 200);
    EXPECT_TRUE(test::readFile(localPath()) == big);
    EXPECT_GE(rangeRequests(server), 20u);
    EXPECT_LE(rangeRequests(server), 28u) << "no part starts again from its beginning";
    EXPECT_EQ(run.count(DownloadNotice::ServerBusy), 1u) << "said once, not per drop";
}

TEST_F(FaultTest, AnAnswerForAnotherRangeIsRefusedAndFetchedAgain) {
    test::FaultPlan plan;
    plan.earlyRangeReplies = 2;  // one byte too early and one byte longer: would fill the span
    Run run(*this, plan, 4);
    auto& [server, downloader, events, notices] = run;
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done[0].first, 200);
    EXPECT_EQ(test::readFile(localPath()), content_);
    EXPECT_EQ(rangeRequests(server), 6u);
}

// Also when the download knows the file's ETag: a whole file with the same ETag is the same file
// from a server that ignores ranges, not another file.
TEST_F(FaultTest, AServerThatIgnoresRangesEndsTheDownloadWithoutLooping) {
    for (const char* etag : {"", "\"abc-1\""}) {
        SCOPED_TRACE(etag);
        test::FaultPlan plan;
        plan.ignoreRange = true;
        plan.etag = etag;
        Run run(*this, plan, 5);
        auto& [server, downloader, events, notices] = run;
        ASSERT_TRUE(events.waitDone());
        test::runEventsFor(500);
        ASSERT_EQ(events.done.size(), 1u);
        EXPECT_EQ(events.done[0].first, TMultipartHttpDownloader::kRangeIgnoredCode);
        EXPECT_NE(events.done[0].second.find(u"200"), std::u16string::npos);
        EXPECT_LE(rangeRequests(server), 5u) << "no part asks again";
        // Nothing of the whole-file answers went into the parts.
        EXPECT_EQ(downloader.TotalCount(), 0);
        EXPECT_EQ(test::readFile(localPath()).find_first_not_of('\0'), std::string::npos);
        EXPECT_FALSE(test::exists(statePath()));
    }
}

// A 200 answer whose Content-Length is not the length that the 206 answers name: the download
// fails with the reason, and nothing is left to take it for whole.
TEST_F(FaultTest, ALengthThatTheRangeAnswersContradictFailsTheDownload) {
    test::FaultPlan plan;
    plan.declaredLength = 700000;
    Run run(*this, plan, 3);
    auto& [server, downloader, events, notices] = run;
    ASSERT_TRUE(events.waitDone());
    test::runEventsFor(300);
    ASSERT_EQ(events.done.size(), 1u);
    EXPECT_EQ(events.done[0].first, TMultipartHttpDownloader::kFileMismatchCode);
    EXPECT_TRUE(downloader.EndedByVerdict());
    EXPECT_NE(events.done[0].second.find(u"1048579"), std::u16string::npos)
        << utf16ToUtf8(events.done[0].second);
    EXPECT_FALSE(test::exists(statePath()));
}

// A busy server, on the first request or on the parts: the download waits as the server asks
// (Retry-After) or with a growing pause, says so once, and ends whole.
TEST_F(FaultTest, ABusyServerIsAskedAgainAndTheDownloadEndsWhole) {
    const struct {
        int status;
        const char* retryAfter;
        int busyReplies;
        int minimumGapMs;  // between the first two requests
    } cases[] = {
        {503, "1", 2, 900},
        {429, "", 3, 0},
        {503, "", 6, 0},  // the first request and then some parts
        {500, "", 6, 0},
        {502, "", 6, 0},
        {504, "", 6, 0},
        {408, "", 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        test::FaultPlan plan;
        plan.busyReplies = c.busyReplies;
        plan.busyStatus = c.status;
        plan.retryAfter = c.retryAfter;
        Run run(*this, plan, 4);
        auto& [server, downloader, events, notices] = run;
        ASSERT_TRUE(events.waitDone());
        EXPECT_EQ(events.done[0].first, 200);
        EXPECT_EQ(test::readFile(localPath()), content_);
        EXPECT_EQ(run.count(DownloadNotice::ServerBusy), 1u);
        const auto arrivals = server.arrivals();
        ASSERT_GE(arrivals.size(), 2u);
        EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(c.minimumGapMs));
    }
}

// A status that will be the same next time (the package was taken down, access is refused)
// ends the download at once with it, instead of being asked again until the no-progress limit.
TEST_F(FaultTest, APartAnsweredWithAFinalStatusEndsTheDownloadAtOnce) {
    for (int status : {404, 410, 403, 501}) {
        SCOPED_TRACE(status);
        test::FaultPlan plan;
        plan.rangeStatus = status;
        DownloaderTuning tuning = quickRetries();
        tuning.noProgressLimit = std::chrono::minutes(5);
        Run run(*this, plan, 3, tuning);
        auto& [server, downloader, events, notices] = run;
        ASSERT_TRUE(events.waitDone());
        test::runEventsFor(300);
        ASSERT_EQ(events.done.size(), 1u);
        EXPECT_EQ(events.done[0], std::make_pair(status, std::u16string(u"Fault")));
        EXPECT_FALSE(downloader.EndedByVerdict());
        EXPECT_TRUE(notices.empty()) << "neither busy nor out of patience";
        EXPECT_EQ(rangeRequests(server), 3u) << "no part was asked again";
        EXPECT_TRUE(test::exists(statePath())) << "what the parts hold stays resumable";
    }
}

// A server that refuses connections: the first request is tried again until the limit, then
// the download ends with the socket error, as a first request that fails at once did.
TEST(FirstRequest, ARefusedConnectionIsTriedAgainUntilTheNoProgressLimit) {
    test::ensureQtApplication();
    test::TempDir work;
    DownloaderTuning tuning;
    tuning.firstRetryDelay = std::chrono::milliseconds(50);
    tuning.noProgressLimit = std::chrono::milliseconds(1000);
    TMultipartHttpDownloader downloader(kCodePage, tuning);
    DownloadEvents events;
    events.attach(downloader);
    std::vector<DownloadNotice> notices;
    downloader.OnNotice = [&](DownloadNotice notice, const std::u16string&) {
        notices.push_back(notice);
    };
    downloader.URL =
        utf8ToUtf16("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/f.bin");
    downloader.SetStateFileName(work.file("f.bin.down"));
    downloader.FileStream = DownloadFile::create(work.file("f.bin"));
    const auto started = std::chrono::steady_clock::now();
    downloader.Start();
    ASSERT_TRUE(events.waitDone());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(events.done[0], std::make_pair(10061, std::u16string(u"Download failed")));
    EXPECT_EQ(notices, (std::vector<DownloadNotice>{DownloadNotice::ServerBusy,
                                                    DownloadNotice::NoProgress}));
}

}  // namespace
}  // namespace zul
