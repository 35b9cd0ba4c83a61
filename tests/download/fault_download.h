#pragma once
// A download from a server that misbehaves on purpose, with every report recorded.
#include <gtest/gtest.h>

#include "download_events.h"
#include "fault_http_server.h"
#include "temp_dir.h"

namespace zul::test {

inline const CodePage kCodePage("UTF-8");

class FaultTest : public ::testing::Test {
public:
    static DownloaderTuning quickRetries() {
        DownloaderTuning tuning;
        tuning.firstRetryDelay = std::chrono::milliseconds(50);
        tuning.maxRetryDelay = std::chrono::milliseconds(400);
        return tuning;
    }

protected:
    void SetUp() override { ensureQtApplication(); }

    // A server that misbehaves as planned, and a download from it in `parts` parts, started.
    struct Run {
        Run(const FaultTest& test, const FaultPlan& plan, int parts,
            const DownloaderTuning& tuning = quickRetries(), const std::string* body = nullptr)
            : server(body ? *body : test.content_, plan), downloader(kCodePage, tuning) {
            events.attach(downloader);
            downloader.OnNotice = [this](DownloadNotice notice, const std::u16string& detail) {
                notices.emplace_back(notice, detail);
            };
            downloader.URL = utf8ToUtf16(server.url());
            downloader.PartCount = parts;
            downloader.SetStateFileName(test.statePath());
            downloader.FileStream = DownloadFile::create(test.localPath());
            downloader.Start();
        }
        size_t count(DownloadNotice kind) const {
            size_t n = 0;
            for (const auto& [notice, detail] : notices) n += notice == kind ? 1 : 0;
            return n;
        }
        FaultHttpServer server;
        TMultipartHttpDownloader downloader;
        DownloadEvents events;
        std::vector<std::pair<DownloadNotice, std::u16string>> notices;
    };
    static size_t rangeRequests(const FaultHttpServer& server) {
        size_t count = 0;
        for (const std::string& range : server.ranges()) count += range.empty() ? 0 : 1;
        return count;
    }
    // Range requests that start inside a part of `parts` equal parts of the content: parts
    // continued from where an earlier connection left them.
    size_t continuedRanges(const FaultHttpServer& server, int parts) const {
        const int64_t size = static_cast<int64_t>(content_.size()) / parts;
        size_t continued = 0;
        for (const std::string& range : server.ranges())
            if (!range.empty()) continued += std::stoll(range.substr(6)) % size != 0 ? 1 : 0;
        return continued;
    }
    std::string localPath() const { return work_.file("f.bin"); }
    std::string statePath() const { return work_.file("f.bin.down"); }

    TempDir work_;
    const std::string content_ = randomBytes(1024 * 1024 + 3, 7);
};

}  // namespace zul::test
