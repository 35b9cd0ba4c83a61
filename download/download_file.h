#pragma once
// The open local file of a download. Every part writes into it at its own offset (pwrite), so
// parts never share a file position. Written data moves to the disk in the background while
// the download goes on (see background_flusher.h). Errors are raised as std::system_error naming
// the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "unique_fd.h"

namespace zul {

class BackgroundFlusher;

// Flushes the folder entry of `path` (after a rename) to the disk; errors are ignored, the
// rename itself has happened.
void syncParentDirectory(const std::string& path);

class DownloadFile {
public:
    // Creates the file anew, cut to length 0 when it exists.
    static std::unique_ptr<DownloadFile> create(const std::string& path);
    // Opens an existing file for writing, keeping its length and content.
    static std::unique_ptr<DownloadFile> openForWriting(const std::string& path);

    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    const std::string& path() const { return path_; }
    // Writes all `size` bytes at `offset` (retrying short writes); throws on failure.
    void writeAt(int64_t offset, const char* data, size_t size);
    // Cuts the file to length 0 (a download that starts again from its first byte).
    void truncate();
    // Flushes the file's data to the disk; raises as well when a background flush failed.
    void sync();

private:
    DownloadFile(UniqueFd fd, std::string path);
    void raiseBackgroundError() const;

    UniqueFd fd_;
    std::string path_;
    // Started by the first write. Declared after fd_, so it ends (waiting for a running flush)
    // before the descriptor is closed.
    std::unique_ptr<BackgroundFlusher> flusher_;
};

}  // namespace zul
