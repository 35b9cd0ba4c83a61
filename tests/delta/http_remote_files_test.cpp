// The rebuild's ranges over HTTP: many ranges of the package and a file beside it from nginx in
// parallel, a busy server and cut answers waited out and continued, and a server that ignores
// ranges refused at once.
#include <gtest/gtest.h>

#include <map>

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
    EXPECT_NE(nginx.accessLog().find("/1.0.0.1/client.rar.patches/a%20b.zst"), std::string::npos);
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
        EXPECT_LE(server.ranges().size(), 2u) << c.what << ": no retries";
    }
}
