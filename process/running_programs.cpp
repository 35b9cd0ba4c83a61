/*
 * Reads the process table once into a map from executable path to process ID, leaving out the own
 * process tree, so that each later lookup by path is a single hash lookup.
 */
#include "running_programs.h"

#include "own_process_tree.h"

namespace zul {

RunningPrograms::RunningPrograms(const ProcessTable& processes) {
    const std::vector<ProcessEntry> entries = processes.snapshot();
    const std::unordered_set<uint32_t> own = ownProcessTree(entries, processes.ownProcess());
    for (const ProcessEntry& entry : entries) {
        if (own.contains(entry.pid)) continue;
        std::string path = processes.imagePath(entry.pid);
        // Processes whose executable cannot be read (kernel threads, other users) match nothing.
        if (!path.empty()) firstByPath_.try_emplace(std::move(path), entry.pid);
    }
}

std::optional<uint32_t> RunningPrograms::find(const std::string& path) const {
    const auto found = firstByPath_.find(path);
    if (found == firstByPath_.end()) return std::nullopt;
    return found->second;
}

}  // namespace zul
