/*
 * Compares the room each folder's file system needs with what the probe reports, and returns the
 * first shortfall it finds.
 */
#include "space_check.h"

namespace zul {

std::optional<SpaceShortage> findSpaceShortage(const SpaceNeed& need, const SpaceProbe& probe) {
    const std::optional<FolderSpace> download = probe(need.downloadFolder);
    const std::optional<FolderSpace> installation = probe(need.installation);
    const bool shared = download && installation && download->device == installation->device;
    const uint64_t downloadNeed = need.download + (shared ? need.unpack : 0) + kSpaceReserve;
    if (download && downloadNeed > download->available)
        return SpaceShortage{need.downloadFolder, downloadNeed, download->available};
    // When the folders share a file system, the unpack bytes were already in the download folder's
    // sum. An installation that cannot be probed is not checked, while one probed beside an
    // unprobed download folder still is.
    if (shared || !installation) return std::nullopt;
    const uint64_t installationNeed = need.unpack + kSpaceReserve;
    if (installationNeed > installation->available)
        return SpaceShortage{need.installation, installationNeed, installation->available};
    return std::nullopt;
}

}  // namespace zul
