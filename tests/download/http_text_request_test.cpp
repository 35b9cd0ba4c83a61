/*
 * Tests the blocking text and file requests against a local nginx and a fault-injecting server.
 * Each request waits in an event loop until one of these ends it: an answer, a stop, a limit or a
 * failure. It reports problems as lines through a logging callback. The fetch helper gathers the
 * returned flag, the decoded text and every logged line, so each test can check all three. The
 * cases cover UTF-8 decoding, error pages returned as text, exact binary bodies taken only from a
 * 200, stopping, unreachable hosts, certificate trust, busy-server retries, and size and time
 * limits.
 */
#include "http_text_request.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "code_page.h"
#include "event_loop.h"
#include "fault_http_server.h"
#include "nginx_server.h"
#include "temp_dir.h"

namespace zul {
namespace {

// answered holds HttpGetText's return value; text and log start empty, so a test can tell that a
// failed request left no text behind.
struct TextResult {
    bool answered = false;
    std::u16string text;
    std::vector<std::u16string> log;
};

// Log lines are appended in the order the callback receives them, so tests can compare the whole
// log, its first line or its last line.
TextResult fetch(const std::string& url, const HttpTextOptions& options = {}) {
    test::ensureQtApplication();  // the request waits in an event loop
    TextResult result;
    result.answered = HttpGetText(
        utf8ToUtf16(url), result.text,
        [&](const std::u16string& line) { result.log.push_back(line); }, options);
    return result;
}

class HttpTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(www_.path() / "zulupdate");
        test::writeFile(www_.file("zulupdate/zulupdateversion.txt"), "2.0.0.1");
        test::writeFile(www_.file("notes.txt"), "版本更新说明：修复下载");
        server_.start();
    }
    // www_ must stay declared before server_, because members are built in declaration order and
    // server_'s initializer reads www_.dir().
    test::TempDir www_;
    test::NginxServer server_{www_.dir()};
};

TEST_F(HttpTextTest, ReturnsTheBodyDecodedFromUtf8) {
    // The query and fragment do not stop the file from being found, and a normal answer logs
    // nothing.
    const TextResult version = fetch(server_.baseUrl() + "zulupdate/zulupdateversion.txt?t=1#x");
    EXPECT_TRUE(version.answered);
    EXPECT_EQ(version.text, u"2.0.0.1");
    EXPECT_TRUE(version.log.empty());

    // Multi-byte UTF-8 must come back as the same UTF-16 characters, not as one character per
    // byte.
    const TextResult notes = fetch(server_.baseUrl() + "notes.txt");
    EXPECT_EQ(notes.text, u"版本更新说明：修复下载");
}

TEST_F(HttpTextTest, AnErrorPageIsReturnedAsText) {
    // A 404 still counts as answered: the text is the body of nginx's error page, and nothing is
    // logged.
    const TextResult missing = fetch(server_.baseUrl() + "zulupdate/none.txt");
    EXPECT_TRUE(missing.answered);
    EXPECT_NE(missing.text.find(u"404 Not Found"), std::u16string::npos);
    EXPECT_TRUE(missing.log.empty());
}

// A detached signature is taken byte for byte, and only from an answer with status 200.
TEST_F(HttpTextTest, AFileIsTakenByteForByteOnlyFromA200) {
    std::string binary(64, '\0');
    // The bytes run 0xFF, 0xF8, 0xF1 and so on, each 7 less, with the char cast keeping only the
    // low byte. Most are above 0x7F, so any text decoding would change them.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(0xFF - i * 7);
    test::writeFile(www_.file("client.rar.sig"), binary);
    std::string bytes;
    long status = 0;
    EXPECT_TRUE(HttpGetFile(utf8ToUtf16(server_.baseUrl() + "client.rar.sig"), bytes, status, {}));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(bytes == binary);

    // A 404 gives false, yet status still carries the code.
    EXPECT_FALSE(HttpGetFile(utf8ToUtf16(server_.baseUrl() + "missing.sig"), bytes, status, {}));
    EXPECT_EQ(status, 404);

    // The 3000-byte body exceeds maxBodyBytes of 2048, and the log line gives the limit in KB
    // (2048 / 1024 = 2) after requestName.
    test::writeFile(www_.file("page.sig"), std::string(3000, 'x'));
    HttpTextOptions small;
    small.maxBodyBytes = 2048;
    small.requestName = u"签名请求";
    std::vector<std::u16string> log;
    EXPECT_FALSE(HttpGetFile(
        utf8ToUtf16(server_.baseUrl() + "page.sig"), bytes, status,
        [&](const std::u16string& line) { log.push_back(line); }, small));
    EXPECT_EQ(log, std::vector<std::u16string>{u"[错误]签名请求的答复超过2 KB, 已放弃"});
}

// The request waits in an event loop of its caller: events are handled meanwhile, and a stop
// from one of them ends the wait at once. A stop before the request keeps it from asking.
TEST(HttpText, AStopEndsTheWait) {
    test::FaultPlan plan;
    // With neverAnswer the request cannot end by itself, so only the stop can end the wait.
    plan.neverAnswer = true;
    test::FaultHttpServer server("2.0.0.1", plan);
    TextRequestStop stop;
    HttpTextOptions options;
    options.stop = &stop;
    bool waiting = true;
    bool stoppedWhileWaiting = false;
    test::ensureQtApplication();
    // The timer fires 300 ms into fetch's wait; stoppedWhileWaiting captures that waiting was
    // still true, showing that the loop handled the event during the request.
    QTimer::singleShot(300, [&] {
        stoppedWhileWaiting = waiting;
        stop.stop();
    });
    const TextResult stopped = fetch(server.url(), options);
    waiting = false;
    EXPECT_TRUE(stoppedWhileWaiting);
    EXPECT_FALSE(stopped.answered);
    EXPECT_TRUE(stopped.text.empty());
    EXPECT_EQ(stopped.log, std::vector<std::u16string>{u"[信息]版本请求已停止"});
    // The server saw exactly one request, the one that was stopped.
    EXPECT_EQ(server.ranges().size(), 1u);

    // The same stop object, already stopped, is reused, so the log shows the stop again and the
    // server's count stays at 1.
    const TextResult again = fetch(server.url(), options);
    EXPECT_EQ(again.log, std::vector<std::u16string>{u"[信息]版本请求已停止"});
    EXPECT_EQ(server.ranges().size(), 1u) << "a stopped request does not ask";
}

TEST(HttpText, UnreachableServersLogTheWinInetNumberAndGiveNoText) {
    // A free loopback port gives a refused connection and the reserved .invalid domain a failed
    // name lookup; each gives its own number in the last log line.
    const std::pair<std::string, std::u16string> cases[] = {
        {"http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/v.txt",
         u"PostData发生错误码:12029"},
        {"http://zulupdate-test.invalid/v.txt", u"PostData发生错误码:12007"},
    };
    // A 300 ms patience and a 50 ms first retry delay keep these failing requests short; the test
    // fixes only the last log line.
    HttpTextOptions impatient;
    impatient.patience = std::chrono::milliseconds(300);
    impatient.retry.firstDelay = std::chrono::milliseconds(50);
    for (const auto& [url, line] : cases) {
        const TextResult result = fetch(url, impatient);
        EXPECT_FALSE(result.answered) << url;
        EXPECT_TRUE(result.text.empty()) << url;
        ASSERT_FALSE(result.log.empty()) << url;
        EXPECT_EQ(result.log.back(), line) << url;
    }
}

}  // namespace
}  // namespace zul

namespace zul {
namespace {

TEST(HttpText, HttpsIsVerifiedAgainstTheTrustedCertificates) {
    test::TempDir www;
    test::TempDir keys;
    test::writeFile(www.file("v.txt"), "2.0.0.1");
    std::string certificate, key;
    ASSERT_TRUE(test::makeSelfSignedCertificate(keys.path().string(), certificate, key))
        << "the openssl command is needed to make a test certificate";
    test::NginxServer server(www.dir());
    server.enableTls(certificate, key);
    server.start();
    ASSERT_EQ(server.baseUrl().rfind("https://", 0), 0u);

    // Without caFile the self-signed certificate is refused, no text comes back, and one numbered
    // line is logged; naming that certificate as caFile below lets the same request through.
    const TextResult untrusted = fetch(server.baseUrl() + "v.txt");
    EXPECT_TRUE(untrusted.text.empty());
    EXPECT_EQ(untrusted.log, std::vector<std::u16string>{u"PostData发生错误码:12045"});

    HttpTextOptions trusting;
    trusting.caFile = certificate;
    const TextResult trusted = fetch(server.baseUrl() + "v.txt", trusting);
    EXPECT_EQ(trusted.text, u"2.0.0.1");
    EXPECT_TRUE(trusted.log.empty());
}

// A busy server is asked again, as it says (Retry-After) or after a growing pause, and logged
// once; the limits of time and size end the request with their reason.
TEST(HttpText, BusyServersAreAskedAgainAndLimitsEndTheRequest) {
    HttpTextOptions quick;
    // A 50 ms first delay keeps the pauses that the server does not dictate short in every block
    // below.
    quick.retry.firstDelay = std::chrono::milliseconds(50);
    {
        test::FaultPlan plan;
        // Two busy answers with Retry-After of 1 s, then the body, give three arrivals. At least
        // 1.9 s between the first and the third shows that both retries waited the server's
        // second, allowing 100 ms slack.
        plan.busyReplies = 2;
        plan.retryAfter = "1";
        test::FaultHttpServer server("2.0.0.1", plan);
        const TextResult result = fetch(server.url(), quick);
        EXPECT_EQ(result.text, u"2.0.0.1");
        // The busy notice is logged once, though the server was busy twice.
        EXPECT_EQ(result.log, std::vector<std::u16string>{
                                  u"[信息]更新服务器忙或无法连接(503), 稍后自动重试..."});
        const auto arrivals = server.arrivals();
        ASSERT_EQ(arrivals.size(), 3u);
        EXPECT_GE(arrivals[2] - arrivals[0], std::chrono::milliseconds(1900));
    }
    {
        test::FaultPlan plan;
        plan.busyReplies = 1;
        // A 429 is retried like a 503.
        plan.busyStatus = 429;
        test::FaultHttpServer server("2.0.0.1", plan);
        EXPECT_EQ(fetch(server.url(), quick).text, u"2.0.0.1");
    }
    {
        // A 2 MiB body exceeds the default body limit, which the log line names as 1024 KB.
        test::FaultHttpServer server(std::string(2 * 1024 * 1024, 'x'), {});
        const TextResult result = fetch(server.url(), quick);
        EXPECT_TRUE(result.text.empty());
        EXPECT_EQ(result.log,
                  std::vector<std::u16string>{u"[错误]版本请求的答复超过1024 KB, 已放弃"});
    }
    {
        test::FaultPlan plan;
        // The first reply takes 2.5 s but totalSeconds is 1, so the request gives up and says 1
        // second in its first log line.
        plan.firstReplyDelayMs = 2500;
        test::FaultHttpServer server("2.0.0.1", plan);
        HttpTextOptions hurried = quick;
        hurried.totalSeconds = 1;
        const TextResult result = fetch(server.url(), hurried);
        EXPECT_TRUE(result.text.empty());
        ASSERT_FALSE(result.log.empty());
        EXPECT_EQ(result.log[0], u"[错误]版本请求超过1秒未完成");
    }
}

// Within an overall limit the retries stop in time: a server busy for good is asked a few times
// and its last answer returned, a Retry-After beyond the limit is not waited for, and an attempt
// gets only the time left.
TEST(HttpText, AnOverallLimitEndsRetriesAndAttemptsInTime) {
    HttpTextOptions bounded;
    bounded.retry.firstDelay = std::chrono::milliseconds(50);
    // maxDelay caps the growing pause at 200 ms, so several retries fit within the 1.5 s
    // overallLimit, which is what ends these requests.
    bounded.retry.maxDelay = std::chrono::milliseconds(200);
    bounded.overallLimit = std::chrono::milliseconds(1500);  // patience stays 10 minutes
    {
        test::FaultPlan plan;
        // Busy for 1000 replies outlasts the limit: the returned text is not the file, and at
        // least two arrivals show retries before giving up.
        plan.busyReplies = 1000;
        test::FaultHttpServer server("2.0.0.1", plan);
        const TextResult result = fetch(server.url(), bounded);
        EXPECT_NE(result.text, u"2.0.0.1");
        EXPECT_GE(server.arrivals().size(), 2u) << "a few short retries";
    }
    {
        test::FaultPlan plan;
        plan.busyReplies = 1;
        // A Retry-After of 120 s lies past the 1.5 s limit, so no second request is made.
        plan.retryAfter = "120";
        test::FaultHttpServer server("2.0.0.1", plan);
        const TextResult result = fetch(server.url(), bounded);
        EXPECT_NE(result.text, u"2.0.0.1");
        EXPECT_EQ(server.arrivals().size(), 1u) << "a Retry-After past the limit is not waited";
    }
    {
        test::FaultPlan plan;
        plan.neverAnswer = true;
        test::FaultHttpServer server("2.0.0.1", plan);
        HttpTextOptions oneSecond = bounded;
        // With a 1 s overall limit a server that never answers is dropped. Its log line carries a
        // trailing part that the totalSeconds message above lacks.
        oneSecond.overallLimit = std::chrono::seconds(1);
        const TextResult result = fetch(server.url(), oneSecond);
        EXPECT_FALSE(result.answered);
        ASSERT_FALSE(result.log.empty());
        EXPECT_EQ(result.log[0], u"[错误]版本请求超过1秒未完成, 已放弃");
    }
}

}  // namespace
}  // namespace zul
