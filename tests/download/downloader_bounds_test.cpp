// The bounds a download keeps against a server that never ends its answers, drips, gives no
// length or encodes what it sends.
#include <gtest/gtest.h>

#include "download_state_file.h"
#include "fault_download.h"

namespace zul {
namespace {

using test::FaultPlan;
using test::FaultTest;

using BoundsTest = FaultTest;

// Short bounds, so that a test sees them act within a second.
DownloaderTuning shortBounds() {
    DownloaderTuning tuning = FaultTest::quickRetries();
    tuning.bounds.headerTimeout = std::chrono::milliseconds(400);
    tuning.bounds.floorBytesPerSecond = 32 * 1024;
    tuning.bounds.floorWindow = std::chrono::milliseconds(500);
    return tuning;
}

bool contains(const std::u16string& text, const std::u16string& part) {
    return text.find(part) != std::u16string::npos;
}

// The parts need the file's length: a first answer without one ends the download with a reason
// at once, instead of silently.
TEST_F(BoundsTest, AFirstAnswerWithoutALengthEndsTheDownloadWithTheReason) {
    for (auto reply : {FaultPlan::Unlengthed::Chunked, FaultPlan::Unlengthed::UntilClose}) {
        SCOPED_TRACE(static_cast<int>(reply));
        FaultPlan plan;
        plan.firstReply = reply;
        Run run(*this, plan, 4);
        auto& [server, downloader, events, notices] = run;
        ASSERT_TRUE(events.waitDone(1, 10000));
        EXPECT_EQ(events.done[0],
                  std::make_pair(TMultipartHttpDownloader::kNoLengthCode,
                                 std::u16string(TMultipartHttpDownloader::kNoLengthReason)));
        EXPECT_TRUE(downloader.EndedByVerdict());
        EXPECT_EQ(rangeRequests(server), 0u);
        EXPECT_FALSE(test::exists(statePath()));
    }
}

// Headers that never end, whether they drip or flood, fail their request like a connection
// that timed out: it is asked again and the download ends whole. Header bytes are no progress:
// a server whose every answer does so meets the no-progress limit.
TEST_F(BoundsTest, HeadersThatNeverEndFailTheirRequest) {
    using Header = FaultPlan::EndlessHeader;
    const struct {
        Header header;
        bool onRanges;
        int replies;
        const char16_t* reason;
    } cases[] = {
        {Header::Drip, false, 1, u"10060 Answer headers not complete within 400 ms"},
        {Header::Flood, false, 1, u"10060 Answer headers larger than 65536 bytes"},
        {Header::Drip, true, 2, u"10060 Answer headers not complete within 400 ms"},
        {Header::Flood, true, 2, u"10060 Answer headers larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.reason) + (c.onRanges ? " on ranges" : " first"));
        FaultPlan plan;
        plan.endlessHeader = c.header;
        plan.endlessHeaderOnRanges = c.onRanges;
        plan.endlessHeaderReplies = c.replies;
        plan.headerDripMs = 50;
        Run run(*this, plan, 4, shortBounds());
        auto& [server, downloader, events, notices] = run;
        ASSERT_TRUE(events.waitDone(1, 10000));
        EXPECT_EQ(events.done[0].first, 200);
        EXPECT_EQ(test::readFile(localPath()), content_);
        ASSERT_EQ(run.count(DownloadNotice::ServerBusy), 1u);
        EXPECT_EQ(notices[0].second, c.reason);
    }
    FaultPlan plan;
    plan.endlessHeader = Header::Drip;
    plan.endlessHeaderOnRanges = true;
    plan.headerDripMs = 50;
    DownloaderTuning tuning = shortBounds();
    tuning.noProgressLimit = std::chrono::milliseconds(1500);
    Run run(*this, plan, 2, tuning);
    auto& [server, downloader, events, notices] = run;
    ASSERT_TRUE(events.waitDone(1, 10000));
    EXPECT_EQ(events.done[0].first, 10060);
    EXPECT_EQ(run.count(DownloadNotice::NoProgress), 1u);
}

// Asked for identity, a server that encodes its answer sends bytes that are not the file's:
// the download ends with the reason, and nothing of the answer is written.
TEST_F(BoundsTest, AnEncodedAnswerEndsTheDownload) {
    for (bool onRanges : {true, false}) {
        SCOPED_TRACE(onRanges ? "ranges" : "first answer");
        FaultPlan plan;
        (onRanges ? plan.contentEncoding : plan.firstEncoding) = "gzip";
        Run run(*this, plan, 4);
        auto& [server, downloader, events, notices] = run;
        ASSERT_TRUE(events.waitDone());
        test::runEventsFor(200);
        ASSERT_EQ(events.done.size(), 1u);
        EXPECT_EQ(events.done[0].first, TMultipartHttpDownloader::kEncodedAnswerCode);
        EXPECT_TRUE(contains(events.done[0].second, u"Content-Encoding: gzip"));
        EXPECT_TRUE(downloader.EndedByVerdict());
        EXPECT_EQ(downloader.TotalCount(), 0);
        EXPECT_LE(rangeRequests(server), 4u) << "no part asks again";
        EXPECT_FALSE(test::exists(statePath()));
        for (const std::string& head : server.heads()) {
            EXPECT_NE(head.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << head;
        }
    }
}

// A connection below the floor is dropped and its part continued on a new one from what it
// received; a server that drips on every connection meets the no-progress limit although bytes
// keep coming, and what arrived stays resumable.
TEST_F(BoundsTest, ADrippingConnectionIsReplaced) {
    {
        FaultPlan plan;
        plan.dripRangeReplies = 2;
        plan.dripBytesPerSecond = 2000;
        Run run(*this, plan, 4, shortBounds());
        auto& [server, downloader, events, notices] = run;
        ASSERT_TRUE(events.waitDone(1, 10000));
        EXPECT_EQ(events.done[0].first, 200);
        EXPECT_EQ(test::readFile(localPath()), content_);
        EXPECT_EQ(rangeRequests(server), 6u) << "four parts plus two continued";
        EXPECT_EQ(continuedRanges(server, 4), 2u) << "the dripped bytes are kept";
        ASSERT_EQ(run.count(DownloadNotice::ServerBusy), 1u);
        EXPECT_EQ(notices[0].second, u"10060 Connection below 32768 bytes/s for 500 ms");
    }
    FaultPlan plan;
    plan.dripRangeReplies = -1;
    plan.dripBytesPerSecond = 2000;
    DownloaderTuning tuning = shortBounds();
    tuning.noProgressLimit = std::chrono::milliseconds(1500);
    Run run(*this, plan, 2, tuning);
    auto& [server, downloader, events, notices] = run;
    ASSERT_TRUE(events.waitDone(1, 10000));
    EXPECT_EQ(events.done[0], std::make_pair(10060, std::u16string(u"Connection below 32768 "
                                                                   u"bytes/s for 500 ms")));
    EXPECT_EQ(run.count(DownloadNotice::NoProgress), 1u);
    EXPECT_GT(downloader.TotalCount(), 0);
    const DownloadState state = DownloadStateFile(statePath(), test::kCodePage).read();
    int64_t held = 0;
    for (const DownloadPart& part : state.Parts) held += part.DataCount;
    EXPECT_EQ(held, downloader.TotalCount());
}

}  // namespace
}  // namespace zul

namespace zul {
namespace {

// Progress is the download's as a whole: on a link that is slow for each of many parts but not
// for all of them together, each connection is replaced in turn, and the download never meets
// the no-progress limit.
TEST_F(BoundsTest, PartsBelowTheFloorThatTogetherKeepItMakeProgress) {
    const std::string small = test::randomBytes(100000, 3);
    FaultPlan plan;
    plan.dripRangeReplies = -1;
    plan.dripBytesPerSecond = 10000;
    DownloaderTuning tuning = shortBounds();
    tuning.bounds.floorBytesPerSecond = 12 * 1024;
    tuning.noProgressLimit = std::chrono::milliseconds(1500);
    Run run(*this, plan, 4, tuning, &small);
    auto& [server, downloader, events, notices] = run;
    ASSERT_TRUE(events.waitDone(1, 30000));
    EXPECT_EQ(events.done[0].first, 200);
    EXPECT_TRUE(test::readFile(localPath()) == small);
    EXPECT_EQ(run.count(DownloadNotice::NoProgress), 0u);
    EXPECT_GT(rangeRequests(server), 4u) << "connections below the floor were replaced";
}

}  // namespace
}  // namespace zul
