#include "process_control.h"

#include <cstdio>
#include <thread>

#include "file_status.h"
#include "own_process_tree.h"

namespace zul {
namespace {

constexpr std::chrono::milliseconds kReleasePause{500};

}  // namespace

void sleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

// The existence tests look in the updater's folder, where the move happens: looking in the
// current directory instead could end the target's processes and leave no file in its place.
void ReplaceRunningFile(const std::string& source, const std::string& target,
                        const std::string& updaterDirectory, ProcessTable& processes,
                        const PauseFunction& pause) {
    std::string sourcePath = updaterDirectory + source;
    std::string targetPath = updaterDirectory + target;
    if (!existsAsNonFolder(sourcePath)) return;
    if (existsAsNonFolder(targetPath)) {
        KillProcessByName(target, updaterDirectory, processes);
        pause(kReleasePause);
    }
    std::rename(sourcePath.c_str(), targetPath.c_str());
}

bool KillProcessByName(const std::string& name, const std::string& installation) {
    ProcProcessTable processes;
    return KillProcessByName(name, installation, processes);
}

bool KillProcessByName(const std::string& name, const std::string& installation,
                       ProcessTable& processes) {
    bool result = false;
    if (installation.empty() || installation.back() != '/') return false;
    // Executable names are the last part of the image path already, so a name with a folder
    // part matches nothing; names taken from comm (kernel threads) are no paths at all.
    const std::vector<ProcessEntry> entries = processes.snapshot();
    // The updater and the processes it started are never ended (own_process_tree.h).
    const std::unordered_set<uint32_t> own = ownProcessTree(entries, processes.ownProcess());
    for (const ProcessEntry& entry : entries) {
        if (entry.executableName != name || own.contains(entry.pid)) continue;
        std::unique_ptr<ProcessHandle> process = processes.open(entry.pid);
        if (!process) continue;  // ended meanwhile
        // The path is read through the handle: it is the path of the process that is ended.
        const std::string path = process->imagePath();
        if (!path.starts_with(installation) || lastPathPart(path) != name) continue;
        result = process->terminate();
    }
    return result;
}

std::string GetProcessImagePath(uint32_t pid) {
    return GetProcessImagePath(pid, ProcProcessTable());
}

std::string GetProcessImagePath(uint32_t pid, const ProcessTable& processes) {
    return processes.imagePath(pid);
}

bool FindProcessByPath(const std::string& path, uint32_t& pid) {
    return FindProcessByPath(path, pid, ProcProcessTable());
}

bool FindProcessByPath(const std::string& path, uint32_t& pid, const ProcessTable& processes) {
    if (path.empty()) return false;
    for (const ProcessEntry& entry : processes.snapshot()) {
        if (entry.pid != pid && GetProcessImagePath(entry.pid, processes) == path) {
            pid = entry.pid;
            return true;
        }
    }
    return false;
}

}  // namespace zul
