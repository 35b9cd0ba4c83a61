// The rebuild's ranges over HTTP: many ranges of the package and a file beside it from nginx in
// parallel, a busy server and cut answers waited out and continued, and a server that ignores
// ranges refused at once.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "fault_http_server.h"
#include "http_remote_files.h"
#include "nginx_server.h"
#include "qt_application.h"
#include "temp_dir.h"
#include "update_tree.h"

using namespace zul;
using namespace zul::test;

namespace {

HttpRemoteOptions quickOptions(int connections) {
    HttpRemoteOptions options;
    options.connections = connections;
    options.tuning.firstRetryDelay = std::chrono::milliseconds(20);
    options.tuning.maxRetryDelay = std::chrono::milliseconds(100);
    options.tuning.retryAfterCap = std::chrono::milliseconds(200);
    return options;
}

// What a fetch delivered, put together per request.
struct Received {
    std::map<size_t, std::string> bytes;
    RemoteFiles::Sink sink() {
        return [this](size_t index, uint64_t at, const char* data, size_t size) {
            std::string& into = bytes[index];
            if (into.size() < at + size) into.resize(at + size);
            into.replace(at, size, data, size);
        };
    }
};

}  // namespace

TEST(HttpRemoteFiles, FetchesRangesOfThePackageAndFilesBesideIt) {
    ensureQtApplication();
    TempDir dir;
    const std::string package = patternBytes(3 << 20, 4);
    std::filesystem::create_directories(dir.file("1.0.0.1/client.rar.patches"));
    writeFile(dir.file("1.0.0.1/client.rar"), package);
    writeFile(dir.file("1.0.0.1/client.rar.patches/a b.zst"), "patch bytes");
    NginxServer nginx(dir.dir());
    nginx.start();
    HttpRemoteFiles files(
        QString::fromStdString(nginx.baseUrl() + "1.0.0.1/client.rar").toStdU16String(),
        quickOptions(3));
    std::vector<RemoteRequest> requests;
    for (uint64_t i = 0; i < 12; ++i) requests.push_back({"", i * 250000 + 7, 1000 + i * 9000});
    requests.push_back({"client.rar.patches/a b.zst", 0, 11});
    size_t planned = 0;
    files.onPlanned = [&](const std::vector<RemoteRequest>& r) { planned = r.size(); };
    Received received;
    std::string failure;
    ASSERT_TRUE(files.fetch(requests, received.sink(), failure)) << failure;
    EXPECT_EQ(planned, requests.size());
    for (size_t i = 0; i + 1 < requests.size(); ++i)
        EXPECT_EQ(received.bytes[i], package.substr(requests[i].offset, requests[i].size)) << i;
    EXPECT_EQ(received.bytes[requests.size() - 1], "patch bytes");
    // nginx writes its log line once the answer is sent, which may be after the client has it.
    bool logged = false;
    for (int waited = 0; !logged && waited < 3000; waited += 50) {
        logged =
            nginx.accessLog().find("/1.0.0.1/client.rar.patches/a%20b.zst") != std::string::npos;
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(logged) << nginx.accessLog();
}

TEST(HttpRemoteFiles, WaitsOutABusyServerAndContinuesCutAnswers) {
    ensureQtApplication();
    const std::string body = patternBytes(400000, 6);
    FaultPlan plan;
    plan.busyReplies = 2;
    plan.retryAfter = "0";
    plan.truncatedRangeReplies = 3;
    FaultHttpServer server(body, plan);
    HttpRemoteFiles files(QString::fromStdString(server.url()).toStdU16String(), quickOptions(2));
    std::string busy;
    files.onRetry = [&](const std::string& reason) { busy = reason; };
    const std::vector<RemoteRequest> requests{{"", 0, 100000}, {"", 150000, 200000}};
    Received received;
    std::string failure;
    ASSERT_TRUE(files.fetch(requests, received.sink(), failure)) << failure;
    EXPECT_EQ(received.bytes[0], body.substr(0, 100000));
    EXPECT_EQ(received.bytes[1], body.substr(150000, 200000));
    EXPECT_EQ(busy, "HTTP 503");
}

TEST(HttpRemoteFiles, EndsAtOnceOnAServerThatIgnoresRangesOrLacksTheFile) {
    ensureQtApplication();
    const struct {
        const char* what;
        FaultPlan plan;
        std::string failure;
    } cases[] = {
        {"ranges ignored",
         [] {
             FaultPlan p;
             p.ignoreRange = true;
             return p;
         }(),
         "the server ignores byte ranges (answered 200 to a range request)"},
        {"not found",
         [] {
             FaultPlan p;
             p.rangeStatus = 404;
             return p;
         }(),
         "HTTP 404: "},
    };
    for (const auto& c : cases) {
        FaultHttpServer server(patternBytes(5000, 1), c.plan);
        HttpRemoteFiles files(QString::fromStdString(server.url()).toStdU16String(),
                              quickOptions(2));
        Received received;
        std::string failure;
        EXPECT_FALSE(files.fetch({{"", 10, 100}, {"", 2000, 100}}, received.sink(), failure))
            << c.what;
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << c.what;
        EXPECT_FALSE(files.failedForNow()) << c.what << ": the answers cannot serve";
        EXPECT_LE(server.ranges().size(), 2u) << c.what << ": no retries";
    }
}

// A request whose headers come too slowly or grow too large, or whose body drips below the
// floor, is dropped and asked again from the bytes already received, and the reason is told;
// a server that does it on every answer fails the fetch once the retries are spent instead of
// holding it.
TEST(HttpRemoteFiles, DropsRequestsThatBreakTheConnectionBounds) {
    ensureQtApplication();
    const auto plan = [](auto change) {
        FaultPlan p;
        p.endlessHeaderOnRanges = true;
        change(p);
        return p;
    };
    const struct {
        const char* what;
        FaultPlan plan;
        bool fails;
        std::string reason;
    } cases[] = {
        {"body below the floor once", plan([](FaultPlan& p) {
             p.dripRangeReplies = 1;
             p.dripBytesPerSecond = 200;
         }),
         false, "Connection below 1024 bytes/s for 500 ms"},
        {"headers one line at a time once", plan([](FaultPlan& p) {
             p.endlessHeader = FaultPlan::EndlessHeader::Drip;
             p.endlessHeaderReplies = 1;
         }),
         false, "Answer headers not complete within 300 ms"},
        {"headers one line at a time always",
         plan([](FaultPlan& p) { p.endlessHeader = FaultPlan::EndlessHeader::Drip; }), true,
         "Answer headers not complete within 300 ms"},
        {"endless headers always",
         plan([](FaultPlan& p) { p.endlessHeader = FaultPlan::EndlessHeader::Flood; }), true,
         "Answer headers larger than 65536 bytes"},
    };
    const std::string body = patternBytes(60000, 3);
    const RemoteRequest request{"", 1000, 50000};
    for (const auto& c : cases) {
        FaultHttpServer server(body, c.plan);
        HttpRemoteOptions options = quickOptions(1);
        options.maxFailures = 2;
        options.tuning.bounds.headerTimeout = std::chrono::milliseconds(300);
        options.tuning.bounds.floorWindow = std::chrono::milliseconds(500);
        HttpRemoteFiles files(QString::fromStdString(server.url()).toStdU16String(), options);
        std::string retried;
        files.onRetry = [&](const std::string& reason) { retried = reason; };
        Received received;
        std::string failure;
        const bool fetched = files.fetch({request}, received.sink(), failure);
        EXPECT_EQ(retried, c.reason) << c.what;
        const std::vector<std::string> ranges = server.ranges();
        if (c.fails) {
            EXPECT_FALSE(fetched) << c.what;
            EXPECT_EQ(failure, c.reason + ": " + server.url()) << c.what;
            EXPECT_TRUE(files.failedForNow()) << c.what << ": the retries are spent";
            EXPECT_EQ(ranges.size(), 3u) << c.what << ": the first try and maxFailures more";
            continue;
        }
        ASSERT_TRUE(fetched) << c.what << ": " << failure;
        EXPECT_EQ(received.bytes[0], body.substr(request.offset, request.size)) << c.what;
        ASSERT_EQ(ranges.size(), 2u) << c.what;
        EXPECT_EQ(ranges[0], "bytes=1000-50999") << c.what;
        // Asked again from the bytes already received: only a dripped body brought some.
        const bool bodyDripped = c.plan.dripRangeReplies != 0;
        EXPECT_EQ(std::stoll(ranges[1].substr(6)) > 1000, bodyDripped)
            << c.what << ": " << ranges[1];
    }
}

// A server that answers every range with a few bytes and closes keeps each connection above the
// floor (and so resets its failure count), but not the requests together: the fetch ends after
// the no-progress limit, by the download's rule.
TEST(HttpRemoteFiles, EndsWhenTheRequestsTogetherMakeNoProgress) {
    ensureQtApplication();
    FaultPlan plan;
    plan.cutAfterBytes = 8;
    FaultHttpServer server(patternBytes(400000, 2), plan);
    HttpRemoteOptions options = quickOptions(2);
    options.maxFailures = 1000000;  // no count of one request's failures can end it
    options.tuning.noProgressLimit = std::chrono::milliseconds(1500);
    options.tuning.bounds.floorWindow = std::chrono::milliseconds(500);
    HttpRemoteFiles files(QString::fromStdString(server.url()).toStdU16String(), options);
    Received received;
    std::string failure;
    EXPECT_FALSE(files.fetch({{"", 0, 200000}, {"", 200000, 200000}}, received.sink(), failure));
    EXPECT_EQ(failure.rfind("no progress for 1 s, last: ", 0), 0u) << failure;
    EXPECT_GT(server.ranges().size(), 4u) << "it went on while there was patience";
    EXPECT_FALSE(files.stopped());
}

// The stop button ends the requests at once; a later fetch of the same rebuild asks for nothing.
TEST(HttpRemoteFiles, AStoppedFetchEndsAtOnceAndStaysStopped) {
    ensureQtApplication();
    FaultPlan plan;
    plan.dripRangeReplies = -1;
    FaultHttpServer server(patternBytes(100000, 3), plan);
    HttpRemoteFiles files(QString::fromStdString(server.url()).toStdU16String(), quickOptions(2));
    uint64_t arrived = 0;
    files.onProgress = [&](size_t, uint64_t bytes) {
        arrived = std::max(arrived, bytes);
        if (arrived >= 200) files.stop();
    };
    Received received;
    std::string failure;
    EXPECT_FALSE(files.fetch({{"", 0, 50000}, {"", 50000, 50000}}, received.sink(), failure));
    EXPECT_EQ(failure, HttpRemoteFiles::kStoppedFailure);
    EXPECT_TRUE(files.stopped());
    EXPECT_LT(arrived, 1000u);
    const size_t asked = server.ranges().size();
    EXPECT_FALSE(files.fetch({{"", 0, 10}}, received.sink(), failure));
    EXPECT_EQ(failure, HttpRemoteFiles::kStoppedFailure);
    EXPECT_EQ(server.ranges().size(), asked);
}
