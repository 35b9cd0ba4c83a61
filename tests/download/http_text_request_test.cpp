#include "http_text_request.h"

#include <gtest/gtest.h>

#include "code_page.h"
#include "nginx_server.h"
#include "temp_dir.h"

namespace zul {
namespace {

struct TextResult {
    bool answered = false;
    std::u16string text;
    std::vector<std::u16string> log;
};

TextResult fetch(const std::string& url, const HttpTextOptions& options = {}) {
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
    test::TempDir www_;
    test::NginxServer server_{www_.dir()};
};

TEST_F(HttpTextTest, ReturnsTheBodyDecodedFromUtf8) {
    const TextResult version = fetch(server_.baseUrl() + "zulupdate/zulupdateversion.txt?t=1#x");
    EXPECT_TRUE(version.answered);
    EXPECT_EQ(version.text, u"2.0.0.1");
    EXPECT_TRUE(version.log.empty());

    const TextResult notes = fetch(server_.baseUrl() + "notes.txt");
    EXPECT_EQ(notes.text, u"版本更新说明：修复下载");
}

TEST_F(HttpTextTest, AnErrorPageIsReturnedAsText) {
    const TextResult missing = fetch(server_.baseUrl() + "zulupdate/none.txt");
    EXPECT_TRUE(missing.answered);
    EXPECT_NE(missing.text.find(u"404 Not Found"), std::u16string::npos);
    EXPECT_TRUE(missing.log.empty());
}

TEST(HttpText, UnreachableServersLogTheWinInetNumberAndGiveNoText) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/v.txt",
         u"PostData发生错误码:12029"},
        {"http://zulupdate-test.invalid/v.txt", u"PostData发生错误码:12007"},
    };
    for (const auto& [url, line] : cases) {
        const TextResult result = fetch(url);
        EXPECT_FALSE(result.answered) << url;
        EXPECT_TRUE(result.text.empty()) << url;
        ASSERT_EQ(result.log.size(), 1u) << url;
        EXPECT_EQ(result.log[0], line) << url;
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

    const TextResult untrusted = fetch(server.baseUrl() + "v.txt");
    EXPECT_TRUE(untrusted.text.empty());
    EXPECT_EQ(untrusted.log, std::vector<std::u16string>{u"PostData发生错误码:12045"});

    HttpTextOptions trusting;
    trusting.caFile = certificate;
    const TextResult trusted = fetch(server.baseUrl() + "v.txt", trusting);
    EXPECT_EQ(trusted.text, u"2.0.0.1");
    EXPECT_TRUE(trusted.log.empty());
}

}  // namespace
}  // namespace zul
