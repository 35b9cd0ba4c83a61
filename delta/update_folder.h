#pragma once
// The packages of updates in the download folder ("Update/"): each is "<version><package name>"
// ("1.2.3.4client.rar", "1.2.3.4.7client.rar" for a small version), beside it its state file
// (+ ".down") and, when it came with one, its manifest (+ ".manifest").
#include <string>
#include <vector>

#include "package_rebuild.h"

namespace zul {

// The version a file name of the folder starts with when it is "<version><package name>"
// followed by `suffix` (four or five decimal fields); empty otherwise.
std::string packageVersionOf(const std::string& fileName, const std::string& packageName,
                             const std::string& suffix = {});

// Packages of the folder with a manifest that reads, for the rebuild of another version.
std::vector<KeptPackage> keptPackages(const std::string& folder, const std::string& packageName);

// Removes the packages of other versions than `keepVersion`, with their state files and
// manifests; nothing else in the folder (the log files live there). Returns the names removed.
std::vector<std::string> removeOtherVersions(const std::string& folder,
                                             const std::string& packageName,
                                             const std::string& keepVersion);

}  // namespace zul
