#pragma once
// What zul-publish writes beside a package so that installations can rebuild it instead of
// downloading it whole: "<package>.manifest" (see package_manifest.h) and, when the tree holds
// earlier versions of the same package with their manifests, patches for the entries that
// changed since the last few of them, in "<package>.patches/".
#include <filesystem>
#include <string>
#include <vector>

#include "rar5_writer.h"

namespace zul {

struct PatchSettings {
    int fromVersions = 3;  // patches from the last this many earlier versions; 0 for none
    int level = 19;        // zstd's level
};

// The package is staged at `staging` / `versionFolder` / `fileName`; earlier versions are read
// from `tree`. Writes the manifest and the patches beside the staged package and returns their
// paths relative to the staging folder.
std::vector<std::string> stagePackageManifest(const std::filesystem::path& tree,
                                              const std::filesystem::path& staging,
                                              const std::string& versionFolder,
                                              const std::string& fileName,
                                              const std::vector<Rar5Writer::DataSpan>& spans,
                                              const PatchSettings& settings);

}  // namespace zul
