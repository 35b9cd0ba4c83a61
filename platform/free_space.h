#pragma once
// The room a file system has left, asked of the folder that would receive the files.
#include <cstdint>
#include <optional>
#include <string>

namespace zul {

struct FolderSpace {
    uint64_t device = 0;     // the file system, to tell two folders on the same one apart
    uint64_t available = 0;  // bytes an unprivileged writer may still use there
};

// The space of the file system that holds `folder`, or of its nearest existing parent when the
// folder is not made yet; nothing when it cannot be asked.
std::optional<FolderSpace> freeSpaceOf(const std::string& folder);

}  // namespace zul
