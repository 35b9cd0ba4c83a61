#pragma once
// The installed files against a release's manifest: which entries the installation holds exactly
// (same bytes), which it holds otherwise (another content, or something else than a regular file
// at the name: the unpacking would replace it), which it lacks, and which it cannot read. Also
// the manifest's dropped files, as an update would treat them: still exactly what was shipped
// (the update removes them), or changed by the shop (they stay).
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "package_manifest.h"

namespace zul {

struct InstalledFiles {
    size_t same = 0;
    uint64_t sameBytes = 0;
    std::vector<std::string> changed;         // entry names
    std::vector<std::string> missing;         // entry names
    std::vector<std::string> unreadable;      // entry names: there, but cannot be opened or read
    std::vector<std::string> droppedPresent;  // the update removes them
    std::vector<std::string> droppedChanged;  // the update leaves them

    bool differ() const { return !changed.empty() || !missing.empty() || !droppedPresent.empty(); }
};

// `installedPath` gives an entry's installed file; `knownSame` names entries already found to
// hold exactly their data (they are not read again). An entry whose name would leave the
// installation is not looked for. Only the installation is read.
InstalledFiles compareInstalledFiles(
    const PackageManifest& manifest,
    const std::function<std::string(const std::string& entry)>& installedPath,
    const std::set<std::string>& knownSame = {});

}  // namespace zul
