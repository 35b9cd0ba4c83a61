#include "download_checkpoints.h"

#include <cstdio>
#include <stdexcept>

namespace zul {

DownloadCheckpoints::DownloadCheckpoints(CodePage codePage, std::chrono::milliseconds interval)
    : codePage_(std::move(codePage)), interval_(interval) {}

void DownloadCheckpoints::setPath(const std::string& name) {
    path_ = name.find('/') == std::string::npos ? "./" + name : name;
}

void DownloadCheckpoints::restart() {
    lastMs_ = 0;
    written_ = false;
    failureNoted_ = false;
}

bool DownloadCheckpoints::due(int64_t nowMs) {
    if (nowMs - lastMs_ < interval_.count()) return false;
    lastMs_ = nowMs;
    return true;
}

void DownloadCheckpoints::checkpoint(const DownloadState& state) {
    try {
        DownloadStateFile(path_, codePage_).write(state);
        written_ = true;
    } catch (...) {
        note(std::current_exception());
    }
}

void DownloadCheckpoints::writeOrNote(const DownloadState& state) {
    try {
        DownloadStateFile(path_, codePage_).write(state);
    } catch (...) {
        note(std::current_exception());
    }
}

void DownloadCheckpoints::dropOwn() {
    if (!written_) return;
    written_ = false;
    std::remove(path_.c_str());
}

void DownloadCheckpoints::remove() {
    std::remove(path_.c_str());
    written_ = false;
}

void DownloadCheckpoints::note(const std::exception_ptr& error) {
    if (failureNoted_) return;
    failureNoted_ = true;
    if (!onFailure) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        onFailure(utf8ToUtf16(e.what()));
    } catch (...) {
        onFailure(u"unknown error");
    }
}

}  // namespace zul
