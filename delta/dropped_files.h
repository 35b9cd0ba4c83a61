#pragma once
// The files an update leaves behind: those that an earlier version of the package shipped and
// the new one does not (the manifest's dropped lines). After the update the installation holds
// exactly the release, the shop's own files aside: a dropped file that still holds exactly what
// was shipped goes with the placement of the new files; one the shop changed stays, and so does
// every file that no version shipped.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "package_manifest.h"

namespace zul {

class DroppedFiles {
public:
    // The dropped files of the manifest of `package` (the local package file); without arguments,
    // none.
    void reset(std::string package = {}, const PackageManifest& manifest = {});

    struct Plan {
        std::vector<std::string> remove;   // entry names: still exactly what was shipped
        std::vector<std::string> changed;  // entry names: the shop changed them, they stay
    };
    // What to do with the installed files for the unpacking of `package`; `installedPath` gives
    // the path of an entry's installed file. Nothing for another package than the manifest's.
    Plan plan(const std::string& package,
              const std::function<std::string(const std::string& entry)>& installedPath) const;

private:
    std::string package_;
    std::set<std::string> shipped_;
    std::vector<ManifestDroppedFile> dropped_;
};

}  // namespace zul
