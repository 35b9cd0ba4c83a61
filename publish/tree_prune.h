#pragma once
// zul-publish prune: removes the packages of all but the newest versions of each package name,
// with their signatures, manifests and patches, and the updaters of all but the newest versions.
// What stays whatever the count: every package of a version the caller names as current, the
// updater the version text names, and every file a kept manifest refers to. A version folder left
// empty goes too. Files are moved into a staging folder first and removed from there, so a prune
// that is killed leaves no half-removed package the shops could see (the next run of zul-publish
// removes the rest).
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zul {

struct PruneSettings {
    int keep = 3;                           // newest versions kept of each package name
    std::set<std::string> currentVersions;  // version folders that stay whole
};

struct PruneResult {
    std::vector<std::string> removed;  // packages and updaters removed, relative to the tree
    uint64_t bytesFreed = 0;
};

PruneResult pruneTree(const std::filesystem::path& tree, const PruneSettings& settings);

}  // namespace zul
