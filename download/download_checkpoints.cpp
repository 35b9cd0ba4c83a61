/*
 * Holds the state file's path and three flags that decide whether a write or a removal is still
 * needed. written_ marks this download's checkpoints, endedStateWritten_ marks an ended state
 * already recorded, and failureNoted_ makes onFailure fire once. restart clears them for each new
 * download, and due spaces checkpoints by the interval.
 */
#include "download_checkpoints.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace zul {

DownloadCheckpoints::DownloadCheckpoints(CodePage codePage, std::chrono::milliseconds interval)
    : codePage_(std::move(codePage)), interval_(interval) {}

void DownloadCheckpoints::setPath(const std::string& name) {
    // Example: "a.rar.down" becomes "./a.rar.down", while "Update/a.rar.down" stays as it is.
    path_ = name.find('/') == std::string::npos ? "./" + name : name;
}

void DownloadCheckpoints::restart() {
    lastMs_ = 0;
    written_ = false;
    failureNoted_ = false;
    endedStateWritten_ = false;
}

bool DownloadCheckpoints::due(int64_t nowMs) {
    // lastMs_ starts at 0, so the first call after restart is due whenever nowMs is at least the
    // interval.
    if (nowMs - lastMs_ < interval_.count()) return false;
    lastMs_ = nowMs;
    return true;
}

void DownloadCheckpoints::checkpoint(const DownloadState& state) {
    if (writeOrNote(state)) written_ = true;
}

void DownloadCheckpoints::writeEndedOrNote(const DownloadState& state) {
    // Someone may have removed the file since (a damaged package is discarded): it is written
    // again then.
    std::error_code ignored;
    if (endedStateWritten_ && std::filesystem::exists(path_, ignored)) return;
    if (writeOrNote(state)) endedStateWritten_ = true;
}

bool DownloadCheckpoints::writeOrNote(const DownloadState& state) {
    try {
        DownloadStateFile(path_, codePage_).write(state);
        return true;
    } catch (...) {
        note(std::current_exception());
        return false;
    }
}

void DownloadCheckpoints::writeComplete(const DownloadState& state) {
    // Unlike the other writes, a failure here is thrown to the caller rather than noted.
    DownloadStateFile(path_, codePage_).write(state, true);
    endedStateWritten_ = true;
}

void DownloadCheckpoints::dropOwn() {
    if (!written_) return;
    written_ = false;
    std::remove(path_.c_str());
}

void DownloadCheckpoints::remove() {
    std::remove(path_.c_str());
    written_ = false;
    endedStateWritten_ = false;
}

void DownloadCheckpoints::note(const std::exception_ptr& error) {
    if (failureNoted_) return;
    // Set before onFailure runs, so only the first failure since restart is told.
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
