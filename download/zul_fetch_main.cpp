// zul-fetch URL FILE [--parts N] [--state STATEFILE] [--resume] [--checkpoint-ms N]
//           [--retry-ms N] [--retry-max-ms N] [--patience-ms N] [--block-kib N]
// Drives the multi-part downloader without the window. Exits 0 only when the file is complete
// and flushed to disk; prints the final report, statistics and notices on standard error.
// --resume continues from the state file when it and the file exist, and starts afresh
// otherwise (also when the state file is damaged). The -ms options shorten the checkpoint
// interval (and the statistics tick that drives it), the first and the longest retry pause and
// the no-progress limit; --block-kib sets the size of the blocks each part writes.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "code_page.h"
#include "download_file.h"
#include "download_state_file.h"
#include "multipart_http_downloader.h"

namespace {

struct Options {
    std::string url;
    std::string file;
    std::string stateFile;
    int parts = 5;
    bool resume = false;
    zul::DownloaderTuning tuning;
};

const char* noticeName(zul::DownloadNotice notice) {
    switch (notice) {
        case zul::DownloadNotice::ServerBusy:
            return "server busy";
        case zul::DownloadNotice::FileReplaced:
            return "file replaced, starting again";
        case zul::DownloadNotice::NoProgress:
            return "no progress, giving up";
        case zul::DownloadNotice::CheckpointFailed:
            return "checkpoint failed";
    }
    return "notice";
}

bool parseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--parts" && i + 1 < argc) {
            options.parts = std::atoi(argv[++i]);
        } else if (arg == "--state" && i + 1 < argc) {
            options.stateFile = argv[++i];
        } else if (arg == "--resume") {
            options.resume = true;
        } else if (arg == "--checkpoint-ms" && i + 1 < argc) {
            options.tuning.checkpointInterval = std::chrono::milliseconds(std::atoi(argv[++i]));
            options.tuning.statsInterval =
                std::min(options.tuning.statsInterval, options.tuning.checkpointInterval);
        } else if (arg == "--block-kib" && i + 1 < argc) {
            options.tuning.writeBlockBytes = static_cast<size_t>(std::atoi(argv[++i])) * 1024;
        } else if (arg == "--retry-ms" && i + 1 < argc) {
            options.tuning.firstRetryDelay = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (arg == "--retry-max-ms" && i + 1 < argc) {
            options.tuning.maxRetryDelay = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (arg == "--patience-ms" && i + 1 < argc) {
            options.tuning.noProgressLimit = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return false;
    options.url = positional[0];
    options.file = positional[1];
    if (options.stateFile.empty()) options.stateFile = options.file + ".down";
    return true;
}

std::string narrow(const std::u16string& text) {
    return zul::utf16ToUtf8(text);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: zul-fetch URL FILE [--parts N] [--state FILE] [--resume]\n");
        return 2;
    }
    zul::TMultipartHttpDownloader downloader(zul::CodePage::fromEnvironment(), options.tuning);
    downloader.URL = zul::utf8ToUtf16(options.url);
    downloader.PartCount = options.parts;
    downloader.SetStateFileName(options.stateFile);
    int exitCode = 1;
    downloader.OnRequestDone = [&](int code, const std::u16string& reason) {
        std::fprintf(stderr, "done: %d %s, %lld bytes in %lld ms\n", code, narrow(reason).c_str(),
                     static_cast<long long>(downloader.TotalCount()),
                     static_cast<long long>(downloader.ElapsedTime().count()));
        // Before its final report the downloader has flushed and closed the file and written or
        // removed the state file: nothing is left that the process must take down one by one
        // (part buffers, connections, libraries). It ends here, at once.
        std::fflush(stderr);
        std::_Exit(code == 200 ? 0 : 1);
    };
    downloader.OnBgException = [&](const std::exception& e, bool&) {
        std::fprintf(stderr, "error: %s\n", e.what());
    };
    downloader.OnNotice = [](zul::DownloadNotice notice, const std::u16string& detail) {
        std::fprintf(stderr, "notice: %s: %s\n", noticeName(notice), narrow(detail).c_str());
    };
    try {
        bool resumed = false;
        if (options.resume && std::filesystem::exists(options.file) &&
            std::filesystem::exists(options.stateFile)) {
            try {
                downloader.FileStream = zul::DownloadFile::openForWriting(options.file);
                downloader.Resume();
                resumed = true;
            } catch (const zul::DownloadStateError& e) {
                std::fprintf(stderr, "damaged state file, starting afresh: %s\n", e.what());
                std::filesystem::remove(options.stateFile);
            }
        }
        if (!resumed) {
            // An old state file would describe parts that the new file does not hold.
            std::filesystem::remove(options.stateFile);
            downloader.FileStream = zul::DownloadFile::create(options.file);
            downloader.Start();
        }
        // The downloader reports 200 only once the file's data has been flushed to the disk.
        exitCode = app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zul-fetch: %s\n", e.what());
        return 1;
    }
    return exitCode;
}
