#pragma once
// The installation's own record of the version its last successful update installed,
// "ZulUpdate.installed" in the updater's folder: one line "version<TAB><version>". The updater
// writes it after a package is in place; no package may write it (the unpacking refuses an
// entry of that name), so that a package cannot lift or lower the floor that later updates are
// held to.
#include <optional>
#include <string>

namespace zul {

constexpr char kInstalledVersionFile[] = "ZulUpdate.installed";

// The recorded version; nothing when there is no record or it holds no version.
std::optional<std::string> readInstalledVersion(const std::string& file);

// Writes the record whole (a temporary renamed over it). Throws std::system_error naming the
// file.
void writeInstalledVersion(const std::string& file, const std::string& version);

}  // namespace zul
