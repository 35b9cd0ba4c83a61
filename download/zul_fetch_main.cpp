// zul-fetch URL FILE [--parts N] [--resume STATEFILE] [--state STATEFILE]
// Drives the multi-part downloader without the window. Exits 0 only when the file is complete
// and flushed to disk; prints the final report and statistics on standard error.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "code_page.h"
#include "download_file.h"
#include "multipart_http_downloader.h"

namespace {

struct Options {
    std::string url;
    std::string file;
    std::string stateFile;
    int parts = 5;
    bool resume = false;
};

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
    zul::TMultipartHttpDownloader downloader(zul::CodePage::fromEnvironment());
    downloader.URL = zul::utf8ToUtf16(options.url);
    downloader.PartCount = options.parts;
    downloader.SetStateFileName(options.stateFile);
    int exitCode = 1;
    downloader.OnRequestDone = [&](int code, const std::u16string& reason) {
        std::fprintf(stderr, "done: %d %s, %lld bytes in %lld ms\n", code, narrow(reason).c_str(),
                     static_cast<long long>(downloader.TotalCount()),
                     static_cast<long long>(downloader.ElapsedTime().count()));
        app.exit(code == 200 ? 0 : 1);
    };
    downloader.OnBgException = [&](const std::exception& e, bool&) {
        std::fprintf(stderr, "error: %s\n", e.what());
    };
    try {
        if (options.resume) {
            downloader.FileStream = zul::DownloadFile::openForWriting(options.file);
            downloader.Resume();
        } else {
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
