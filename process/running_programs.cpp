#include "running_programs.h"

namespace zul {

RunningPrograms::RunningPrograms(const ProcessTable& processes) {
    for (const ProcessEntry& entry : processes.snapshot()) {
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
