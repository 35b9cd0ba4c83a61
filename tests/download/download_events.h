/*
 * Turns each callback of a TMultipartHttpDownloader into plain recorded data, so tests can check
 * counts, progress segments, the last position of each part, completion codes and exception texts
 * after the event loop has run. attach has to run before the download starts, or earlier reports
 * are missed. waitDone then drives the event loop until enough completion reports have arrived or
 * the timeout passes. The helpers below give reproducible file contents and a short existence
 * check.
 */
#pragma once
// Records every report of a downloader, for the assertions of the tests.
#include <array>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "event_loop.h"
#include "multipart_http_downloader.h"

namespace zul::test {

struct DownloadEvents {
    int stats = 0;
    std::vector<std::array<int64_t, 3>> segments;  // StartOffset, ASpan, InitPos
    std::map<int, int64_t> positions;              // last position per part
    std::vector<std::pair<int, std::u16string>> done;
    std::vector<std::string> exceptions;
    // Sticky: set if the downloader still held its file stream at any completion report.
    bool fileHeldAtDone = false;
    bool canClose = true;  // answer given to OnBgException

    // The lambdas keep pointers to this object and to the downloader, so both must outlive every
    // callback.
    void attach(TMultipartHttpDownloader& downloader) {
        downloader.OnShowStats = [this] { ++stats; };
        downloader.OnProgressAddSegment = [this](int64_t start, int64_t span, int64_t init) {
            segments.push_back({start, span, init});
        };
        downloader.OnProgressSetPosition = [this](int index, int64_t position) {
            positions[index] = position;
        };
        downloader.OnRequestDone = [this, &downloader](int code, const std::u16string& reason) {
            fileHeldAtDone = fileHeldAtDone || downloader.FileStream != nullptr;
            done.emplace_back(code, reason);
        };
        downloader.OnBgException = [this](const std::exception& e, bool& close) {
            exceptions.push_back(e.what());
            close = canClose;
        };
    }
    bool waitDone(size_t count = 1, int timeoutMs = 20000) {
        return runEventsUntil([&] { return done.size() >= count; }, timeoutMs);
    }
};

// A fixed seed gives the same bytes on every run, since the standard fixes mt19937's sequence;
// each byte is the low eight bits of one draw.
inline std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

}  // namespace zul::test
