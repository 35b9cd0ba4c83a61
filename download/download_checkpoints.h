#pragma once
// The state file of the downloader's current download: the checkpoints written while parts
// run, the write of a pause, and its removal when what it describes cannot be trusted. A write
// that fails costs only the chance to resume: the first failure of a download is told once
// through onFailure, and the download goes on.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "code_page.h"
#include "download_state_file.h"

namespace zul {

class DownloadCheckpoints {
public:
    DownloadCheckpoints(CodePage codePage, std::chrono::milliseconds interval);

    // A name without a folder gets "./".
    void setPath(const std::string& name);
    const std::string& path() const { return path_; }

    // A new download: nothing written by it yet, no failure told, the interval counted from 0.
    void restart();
    // True when a checkpoint interval has passed since the last checkpoint; the time is then
    // taken as the last checkpoint's.
    bool due(int64_t nowMs);
    // A checkpoint of the running download. The caller has flushed the data it counts.
    void checkpoint(const DownloadState& state);
    // The state of a download that has ended (paused, given up, or finished and paused again).
    // It no longer changes, so it is written only when the file does not hold it yet. The
    // caller has flushed the data it counts.
    void writeEndedOrNote(const DownloadState& state);
    // The completion mark together with the state of the finished download, in one replacement
    // of the file. The caller has flushed the file's data. Throws when it cannot be written.
    void writeComplete(const DownloadState& state);
    // Removes the state file if a checkpoint of this download wrote it: an aborted or failed
    // download leaves nothing that a later resume would trust.
    void dropOwn();
    // Removes the state file, whoever wrote it (a download that starts again from byte 0).
    void remove();

    std::function<void(const std::u16string& what)> onFailure;

private:
    // Writes the state; false (the failure noted) when it cannot.
    bool writeOrNote(const DownloadState& state);
    void note(const std::exception_ptr& error);

    CodePage codePage_;
    std::chrono::milliseconds interval_;
    std::string path_;
    int64_t lastMs_ = 0;
    bool written_ = false;  // a checkpoint of this download wrote the file
    bool failureNoted_ = false;
    bool endedStateWritten_ = false;  // the file holds the state of the ended download
};

}  // namespace zul
