#pragma once
// Writing entries below a destination folder without ever leaving it. Entry paths are split
// into components and walked with openat(O_NOFOLLOW), so neither "..", an absolute path nor a
// symbolic link (made earlier by the same archive or planted beforehand) can lead a write out
// of the folder. Files are written under a temporary name in their final folder (see
// staged_output.h for when they take their final names).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace zul::unrar {

// The components of a relative entry path ("/" separated; empty and "." parts dropped).
// False for absolute paths and paths with a ".." component.
bool splitSafePath(const std::string& path, std::vector<std::string>& components);

// Opens the folder `name` in `parent` without following a link, creating it (mode 0755) when
// asked; *created tells whether it was made here.
UniqueFd openChildFolder(int parent, const std::string& name, bool create, bool* created);

// Opens (creating when asked) the folder made of `components` below `root`, one component at
// a time, never following a symbolic link. Returns an invalid descriptor on failure.
UniqueFd openFolderInside(int root, const std::vector<std::string>& components, bool create);

// Creates every missing folder of an absolute or relative path given by the caller (trusted)
// and opens it.
UniqueFd openOrCreateFolder(const std::string& path);

// A file being written under a temporary name in its final folder.
class PendingFile {
public:
    // Creates the temporary file in `folder`; valid() is false when that failed.
    PendingFile(int folder, std::string finalName, mode_t mode);
    ~PendingFile();  // removes the temporary file unless it was committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool valid() const { return fd_.valid(); }
    // False when the bytes could not all be written (disk full, I/O error).
    bool write(const void* data, size_t size);
    // Sets the modification time, starts writing what is left of the data to the disk and
    // closes the file. The file is not flushed yet: flushFile() does that, before it takes its
    // final name.
    bool finish(int64_t mtimeSeconds, long mtimeNanoseconds);
    // False for a file whose owner may not read it: finish() flushes it itself, since
    // flushFile() could not open it again.
    bool needsFlush() const { return (mode_ & S_IRUSR) != 0; }
    // The temporary name the file is written under.
    const std::string& tempName() const { return tempName_; }
    // Keeps the temporary file (it is no longer removed here) and returns its name.
    std::string keep();

private:
    static constexpr uint64_t kWritebackStep = 8 << 20;
    void startWriteback();

    int folder_;
    mode_t mode_;
    std::string finalName_;
    std::string tempName_;
    UniqueFd fd_;
    uint64_t written_ = 0;
    uint64_t writebackStarted_ = 0;  // bytes whose writing to the disk was asked for
    bool created_ = false;
    bool committed_ = false;
};

// A fresh temporary name for `finalName` (an unpacked file's, see own_temporary_name.h).
std::string temporaryName(const std::string& finalName);

// Flushes the file `name` of `folder` (never through a link) to the disk.
bool flushFile(int folder, const std::string& name);

// Makes a symbolic link to `target` under a fresh temporary name in `folder`; the name, or
// empty on failure.
std::string makeTemporarySymlink(int folder, const std::string& name, const std::string& target);

}  // namespace zul::unrar
