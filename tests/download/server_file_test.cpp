// The downloader against a real nginx whose file changes, shrinks, refuses connections or
// redirects: resume is tied to the server's file, lengths must agree, redirections are limited.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "download_events.h"
#include "download_state_file.h"
#include "http_text_request.h"
#include "nginx_server.h"
#include "temp_dir.h"

namespace zul {
namespace {

using test::DownloadEvents;

const CodePage kCodePage("UTF-8");

// A download with its notices recorded.
struct Download {
    explicit Download(const DownloaderTuning& tuning = quick()) : downloader(kCodePage, tuning) {
        events.attach(downloader);
        downloader.OnNotice = [this](DownloadNotice notice, const std::u16string& detail) {
            notices.emplace_back(notice, detail);
        };
    }
    static DownloaderTuning quick() {
        DownloaderTuning tuning;
        tuning.firstRetryDelay = std::chrono::milliseconds(50);
        tuning.maxRetryDelay = std::chrono::milliseconds(400);
        tuning.writeBlockBytes = 64 * 1024;
        return tuning;
    }
    size_t count(DownloadNotice kind) const {
        size_t n = 0;
        for (const auto& [notice, detail] : notices) n += notice == kind ? 1 : 0;
        return n;
    }
    TMultipartHttpDownloader downloader;
    DownloadEvents events;
    std::vector<std::pair<DownloadNotice, std::u16string>> notices;
};

class ServerFileTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApplication(); }

    void startServer(bool etag = true, int connectionLimit = 0) {
        server_ = std::make_unique<test::NginxServer>(www_.dir());
        server_->addRateLimitedLocation("/slow/", "256k");
        if (!etag) server_->disableEtag();
        if (connectionLimit > 0) server_->limitConnections(connectionLimit);
        server_->start();
    }
    std::string slowUrl() const { return server_->baseUrl() + "slow/pkg.rar"; }
    std::string served() const { return www_.file("pkg.rar"); }
    std::string localPath() const { return work_.file("pkg.rar"); }
    std::string statePath() const { return work_.file("pkg.rar.down"); }

    // Replaces the served file at once (a new file renamed over the old one), dated `age`
    // seconds later than the old one so that Last-Modified changes too.
    void replaceServed(const std::string& bytes) {
        const auto oldTime = std::filesystem::last_write_time(served());
        test::writeFile(served() + ".new", bytes);
        std::filesystem::last_write_time(served() + ".new", oldTime + std::chrono::seconds(10));
        std::filesystem::rename(served() + ".new", served());
    }

    // Starts a download from the slow location and pauses it once some data is in.
    void downloadSomeAndPause(const std::string& address, int parts) {
        Download first;
        first.downloader.URL = utf8ToUtf16(address);
        first.downloader.PartCount = parts;
        first.downloader.SetStateFileName(statePath());
        first.downloader.FileStream = DownloadFile::create(localPath());
        first.downloader.Start();
        ASSERT_TRUE(test::runEventsUntil([&] { return first.downloader.TotalCount() > 200 * 1024; },
                                         10000));
        first.downloader.Pause();
        ASSERT_TRUE(first.events.waitDone());
        ASSERT_EQ(first.events.done[0].first, 204);
    }

    void resume(Download& second) {
        second.downloader.SetStateFileName(statePath());
        second.downloader.FileStream = DownloadFile::openForWriting(localPath());
        second.downloader.Resume();
    }

    test::TempDir www_;
    test::TempDir work_;
    std::unique_ptr<test::NginxServer> server_;
    const std::string content_ = test::randomBytes(1536 * 1024 + 7, 5);
};

// The server's file changes between a pause and the resume. Whatever tells the change (a 200 to
// If-Range with the ETag or the date, another length), the partial data is dropped, the reason
// said once, and the new file arrives whole.
TEST_F(ServerFileTest, AResumeOfAFileThatChangedStartsAgainFromByteZero) {
    const struct {
        const char* name;
        bool etag;
        size_t newSize;     // 0: unchanged file
        bool oldStateFile;  // a state file without the validators
    } cases[] = {
        {"unchanged", true, 0, false},
        {"same size, ETag", true, content_.size(), false},
        {"other size, ETag", true, content_.size() + 1000, false},
        {"same size, no ETag", false, content_.size(), false},
        {"other size, state file without validators", true, content_.size() - 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(served(), content_);
        startServer(c.etag);
        downloadSomeAndPause(slowUrl(), 3);
        if (c.oldStateFile) {
            std::string text = test::readFile(statePath());
            for (const char* key : {"ETag=", "LastModified="}) {
                const size_t at = text.find(key);
                ASSERT_NE(at, std::string::npos);
                text.erase(at, text.find('\n', at) + 1 - at);
            }
            test::writeFile(statePath(), text);
        }
        const std::string expected = c.newSize == 0 ? content_ : test::randomBytes(c.newSize, 99);
        if (c.newSize != 0) replaceServed(expected);

        Download second;
        resume(second);
        ASSERT_TRUE(second.events.waitDone(1, 30000));
        EXPECT_EQ(second.events.done[0].first, 200);
        EXPECT_TRUE(test::readFile(localPath()) == expected);
        EXPECT_EQ(second.count(DownloadNotice::FileReplaced), c.newSize == 0 ? 0u : 1u);
        server_.reset();
    }
}

// The file shrinks on the server while it is being fetched: the download fails with the reason,
// never with 200, and leaves no state file to resume from.
TEST_F(ServerFileTest, AFileThatShrinksWhileFetchedFailsTheDownload) {
    test::writeFile(served(), content_);
    startServer();
    Download download;
    download.downloader.URL = utf8ToUtf16(slowUrl());
    download.downloader.PartCount = 3;
    download.downloader.SetStateFileName(statePath());
    download.downloader.FileStream = DownloadFile::create(localPath());
    download.downloader.Start();
    ASSERT_TRUE(
        test::runEventsUntil([&] { return download.downloader.TotalCount() > 200 * 1024; }, 10000));
    std::filesystem::resize_file(served(), content_.size() / 2);  // the same file, cut
    ASSERT_TRUE(download.events.waitDone(1, 30000));
    test::runEventsFor(300);
    ASSERT_EQ(download.events.done.size(), 1u);
    EXPECT_EQ(download.events.done[0].first, TMultipartHttpDownloader::kFileMismatchCode);
    EXPECT_TRUE(download.downloader.EndedByVerdict());
    EXPECT_FALSE(test::exists(statePath()));
}

// nginx lets 2 connections in at once: 3 of the 5 parts are refused with 503 at first, wait and
// come back, and the file arrives whole.
TEST_F(ServerFileTest, PartsRefusedByAConnectionLimitComeBackAndFinish) {
    test::writeFile(served(), content_);
    startServer(true, 2);
    Download download;
    download.downloader.URL = utf8ToUtf16(slowUrl());
    download.downloader.PartCount = 5;
    download.downloader.SetStateFileName(statePath());
    download.downloader.FileStream = DownloadFile::create(localPath());
    download.downloader.Start();
    ASSERT_TRUE(download.events.waitDone(1, 60000));
    EXPECT_EQ(download.events.done[0].first, 200);
    EXPECT_TRUE(test::readFile(localPath()) == content_);
    EXPECT_NE(server_->accessLog().find("\" 503 "), std::string::npos) << "the limit was met";
    EXPECT_EQ(download.count(DownloadNotice::ServerBusy), 1u);
}

// A user name and password in the URL are used, but never written into the state file; the
// resume gets them back from the task's URL.
TEST_F(ServerFileTest, CredentialsStayOutOfTheStateFile) {
    test::writeFile(served(), content_);
    startServer();
    const std::string address = "http://zul:secret@" + slowUrl().substr(7);
    downloadSomeAndPause(address, 2);
    const std::string state = test::readFile(statePath());
    EXPECT_EQ(state.find("secret"), std::string::npos) << state;
    EXPECT_NE(state.find(slowUrl()), std::string::npos);

    Download second;
    second.downloader.URL = utf8ToUtf16(address);
    resume(second);
    EXPECT_EQ(second.downloader.URL, utf8ToUtf16(address));
    EXPECT_EQ(second.downloader.Parts()[0].URL, utf8ToUtf16(address));
    ASSERT_TRUE(second.events.waitDone(1, 30000));
    EXPECT_EQ(second.events.done[0].first, 200);
}

// Redirections: never from https to http, never more than 5; the download and the text request
// both refuse, with their reason.
TEST(Redirections, HttpsToHttpAndEndlessChainsAreRefused) {
    test::ensureQtApplication();
    test::TempDir www;
    test::TempDir keys;
    test::TempDir work;
    test::writeFile(www.file("v.txt"), "2.0.0.1");
    std::string certificate, key;
    ASSERT_TRUE(test::makeSelfSignedCertificate(keys.path().string(), certificate, key))
        << "the openssl command is needed to make a test certificate";
    test::NginxServer plain(www.dir());
    const int plainPort = test::freeLoopbackPort();
    plain.setPort(plainPort);
    const std::string plainBase = "http://127.0.0.1:" + std::to_string(plainPort) + "/";
    plain.addRedirect("/loop/", plainBase + "loop/");
    plain.start();
    test::NginxServer secure(www.dir());
    secure.enableTls(certificate, key);
    secure.addRedirect("/moved/", plainBase);
    secure.start();

    DownloaderTuning tuning = Download::quick();
    tuning.caFile = certificate;
    for (const std::string& address :
         {secure.baseUrl() + "moved/v.txt", plainBase + "loop/v.txt"}) {
        SCOPED_TRACE(address);
        Download download(tuning);
        download.downloader.URL = utf8ToUtf16(address);
        download.downloader.SetStateFileName(work.file("v.txt.down"));
        download.downloader.FileStream = DownloadFile::create(work.file("v.txt"));
        download.downloader.Start();
        ASSERT_TRUE(download.events.waitDone());
        EXPECT_TRUE(download.downloader.EndedByVerdict());
        EXPECT_NE(download.events.done[0].second.find(u"Redirection refused"),
                  std::u16string::npos);
        EXPECT_TRUE(download.events.segments.empty());
    }

    HttpTextOptions options;
    options.caFile = certificate;
    std::u16string text;
    std::vector<std::u16string> log;
    HttpGetText(
        utf8ToUtf16(secure.baseUrl() + "moved/v.txt"), text,
        [&](const std::u16string& line) { log.push_back(line); }, options);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(log, std::vector<std::u16string>{u"PostData发生错误码:12006"});
    text.clear();
    HttpGetText(utf8ToUtf16(plainBase + "v.txt"), text, nullptr, options);
    EXPECT_EQ(text, u"2.0.0.1") << "the plain server itself answers";
}

}  // namespace
}  // namespace zul
