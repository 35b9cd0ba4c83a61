// The downloader against a server that misbehaves on purpose.
#include <gtest/gtest.h>

#include "download_events.h"
#include "fault_http_server.h"
#include "temp_dir.h"

namespace zul {
namespace {

using test::DownloadEvents;

const CodePage kCodePage("UTF-8");

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApplication(); }

    static DownloaderTuning quickRetries() {
        DownloaderTuning tuning;
        tuning.firstRetryDelay = std::chrono::milliseconds(50);
        tuning.maxRetryDelay = std::chrono::milliseconds(400);
        return tuning;
    }

    // A server that misbehaves as planned, and a download from it in `parts` parts, started.
    struct Run {
        Run(const FaultTest& test, const test::FaultPlan& plan, int parts)
            : server(test.content_, plan), downloader(kCodePage, quickRetries()) {
            events.attach(downloader);
            downloader.URL = utf8ToUtf16(server.url());
            downloader.PartCount = parts;
            downloader.SetStateFileName(test.statePath());
            downloader.FileStream = DownloadFile::create(test.localPath());
            downloader.Start();
        }
        test::FaultHttpServer server;
        TMultipartHttpDownloader downloader;
        DownloadEvents events;
    };
    static size_t rangeRequests(const test::FaultHttpServer& server) {
        size_t count = 0;
        for (const std::string& range : server.ranges()) count += range.empty() ? 0 : 1;
        return count;
    }
    std::string localPath() const { return work_.file("f.bin"); }
    std::string statePath() const { return work_.file("f.bin.down"); }

    test::TempDir work_;
    const std::string content_ = test::randomBytes(1024 * 1024 + 3, 7);
};

TEST_F(FaultTest, APartWhoseConnectionDropsIsFetchedAgainFromItsStart) {
    test::FaultPlan plan;
    plan.truncatedRangeReplies = 2;
    Run run(*this, plan, 4);
    auto& [server, downloader, events] = run;
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done[0].first, 200);
    EXPECT_EQ(test::readFile(localPath()), content_);
    EXPECT_EQ(rangeRequests(server), 6u) << "four parts plus two fetched again";
    const std::vector<std::string> ranges = server.ranges();
    for (size_t i = 1; i < ranges.size(); ++i) {
        // Every range request, repeated ones included, starts at a part's start.
        const int64_t start = std::stoll(ranges[i].substr(6));
        EXPECT_EQ(start % (static_cast<int64_t>(content_.size()) / 4), 0) << ranges[i];
    }
}

TEST_F(FaultTest, AnAnswerForAnotherRangeIsRefusedAndFetchedAgain) {
    test::FaultPlan plan;
    plan.earlyRangeReplies = 2;  // one byte too early and one byte longer: would fill the span
    Run run(*this, plan, 4);
    auto& [server, downloader, events] = run;
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done[0].first, 200);
    EXPECT_EQ(test::readFile(localPath()), content_);
    EXPECT_EQ(rangeRequests(server), 6u);
}

TEST_F(FaultTest, AServerThatIgnoresRangesEndsTheDownloadWithoutLooping) {
    test::FaultPlan plan;
    plan.ignoreRange = true;
    Run run(*this, plan, 5);
    auto& [server, downloader, events] = run;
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

TEST_F(FaultTest, RepliesShorterThanTheirLengthAreNeverTakenAsWholeParts) {
    test::FaultPlan plan;
    plan.truncatedRangeReplies = -1;
    Run run(*this, plan, 3);
    auto& [server, downloader, events] = run;
    test::runEventsFor(1500);
    EXPECT_TRUE(events.done.empty()) << "a failing part is fetched again, not given up";
    const size_t requests = rangeRequests(server);
    EXPECT_GT(requests, 3u) << "parts are fetched again";
    EXPECT_LT(requests, 3u * 10u) << "with a growing pause between attempts, not in a tight loop";
    for (size_t i = 0; i < events.segments.size(); ++i) {
        const auto& [start, span, init] = events.segments[i];
        EXPECT_LT(events.positions[static_cast<int>(i)], start + span) << "part " << i;
    }
    downloader.Abort();
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done[0].first, 503);
}

}  // namespace
}  // namespace zul
