#pragma once
// Whether an update has room before anything is fetched: the package goes into the download
// folder, the unpacking writes every new file beside the one it replaces in the installation
// (the old ones are moved aside, not copied). Two folders on one file system need the sum.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "free_space.h"

namespace zul {

// Room kept free beyond the files themselves: the log, state files, the placement's plan.
constexpr uint64_t kSpaceReserve = 1u << 20;

struct SpaceNeed {
    std::string downloadFolder;
    uint64_t download = 0;  // bytes still to be written into the download folder
    std::string installation;
    uint64_t unpack = 0;  // bytes the unpacking writes into the installation
};

struct SpaceShortage {
    std::string folder;  // the folder whose file system is short
    uint64_t needed = 0;
    uint64_t available = 0;
};

using SpaceProbe = std::function<std::optional<FolderSpace>(const std::string& folder)>;

// The first folder whose file system has less room than the need plus the reserve; nothing when
// both have room, or when the room cannot be told (the update then goes on as before).
std::optional<SpaceShortage> findSpaceShortage(const SpaceNeed& need,
                                               const SpaceProbe& probe = freeSpaceOf);

}  // namespace zul
