#pragma once
// The table of running processes, read from /proc.
//
// - One entry per numeric folder of the proc root, in ascending process ID order.
// - The executable name is the last part of the PID/exe link; when the link cannot be read
//   (kernel threads, processes of other users, zombies) it is PID/comm without its line feed.
// - The image path is the PID/exe link, empty when it cannot be read.
// - The parent is the fourth field of PID/stat (after the command name in parentheses).
// - A program whose file was deleted or replaced while it runs shows a link ending in
//   " (deleted)". Such a process still runs the program of that path, and the updater must be
//   able to find and end it, so the suffix is dropped: the image path is the path the program
//   was started from. The suffix is kept only when the link text with the suffix really names
//   the running file (a file that is literally called "... (deleted)").
// - terminate(pid) sends SIGKILL; failure (no such process, no permission) gives false.
// - open(pid) takes a process handle (pidfd): what is read and sent through it concerns the
//   process that had the ID when the handle was taken, never a later one that reuses the ID.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zul {

struct ProcessEntry {
    uint32_t pid = 0;
    std::string executableName;
    uint32_t parentPid = 0;  // 0 when it cannot be read

    bool operator==(const ProcessEntry&) const = default;
};

// A handle on one running process, taken when it was matched.
class ProcessHandle {
public:
    virtual ~ProcessHandle() = default;
    // Full path of the process's executable, read after the handle was taken; "" when it
    // cannot be read or the process has ended since.
    virtual std::string imagePath() const = 0;
    // Ends the process at once (SIGKILL); false when it could not be ended.
    virtual bool terminate() = 0;
};

// Narrow interface so that the process routines can be tested with a table of our own.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process at the moment of the call; empty when the table cannot be read.
    virtual std::vector<ProcessEntry> snapshot() const = 0;
    // Full path of the process's executable, or "".
    virtual std::string imagePath(uint32_t pid) const = 0;
    // Ends the process at once; false when it could not be ended.
    virtual bool terminate(uint32_t pid) = 0;
    // A handle on the process `pid`; null when there is no such process.
    virtual std::unique_ptr<ProcessHandle> open(uint32_t pid) const = 0;
    // The updater's own process: neither it nor any process started from it is ever ended
    // (process/own_process_tree.h). 0 when the table guards no process.
    virtual uint32_t ownProcess() const { return 0; }
};

class ProcProcessTable final : public ProcessTable {
public:
    // procRoot is "/proc" except in tests, which may lay out a folder of their own. ownProcess
    // is this process unless told otherwise (tests that end programs they started pass 0).
    explicit ProcProcessTable(std::string procRoot = "/proc", uint32_t ownProcess = thisProcess());

    std::vector<ProcessEntry> snapshot() const override;
    std::string imagePath(uint32_t pid) const override;
    bool terminate(uint32_t pid) override;
    std::unique_ptr<ProcessHandle> open(uint32_t pid) const override;
    uint32_t ownProcess() const override { return ownProcess_; }
    static uint32_t thisProcess();

private:
    std::string processFolder(uint32_t pid) const;
    std::string commandName(uint32_t pid) const;
    uint32_t parentOf(uint32_t pid) const;

    std::string procRoot_;
    uint32_t ownProcess_;
};

// The last part of a path ("" for a path ending in "/").
std::string lastPathPart(const std::string& path);

}  // namespace zul
