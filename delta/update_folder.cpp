/*
 * Finds and removes versioned files of a package in its folder, whose names are a version text
 * followed directly by the package name and a suffix. keptPackages turns each readable manifest
 * into a KeptPackage with the package path beside it; removeOtherVersions deletes the packages,
 * state files and manifests of every other version. An error opening the folder makes both see it
 * as empty.
 */
#include "update_folder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zul {
namespace fs = std::filesystem;
namespace {

constexpr char kStateSuffix[] = ".down";

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Four or five decimal fields: a version, or a version and its small version.
bool isVersionText(const std::string& text) {
    int fields = 1;
    bool digit = false;
    for (char c : text) {
        if (c == '.') {
            if (!digit) return false;
            ++fields;
            digit = false;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return false;
        }
    }
    return digit && (fields == 4 || fields == 5);
}

}  // namespace

std::string packageVersionOf(const std::string& fileName, const std::string& packageName,
                             const std::string& suffix) {
    const std::string tail = packageName + suffix;
    if (packageName.empty() || !endsWith(fileName, tail)) return {};
    const std::string version = fileName.substr(0, fileName.size() - tail.size());
    return isVersionText(version) ? version : std::string();
}

std::vector<KeptPackage> keptPackages(const std::string& folder, const std::string& packageName) {
    std::vector<KeptPackage> kept;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Only manifests named after a version are read; the package path is the manifest's name
        // without its suffix.
        if (packageVersionOf(name, packageName, kManifestSuffix).empty()) continue;
        if (!entry.is_regular_file(error)) continue;
        const std::string package =
            name.substr(0, name.size() - std::string(kManifestSuffix).size());
        try {
            kept.push_back({(fs::path(folder) / package).string(),
                            parseManifest(readSmallFile(entry.path()))});
        } catch (const ManifestError&) {
            // A manifest that does not read is no source; the package is fetched instead.
        }
    }
    return kept;
}

std::vector<std::string> removeOtherVersions(const std::string& folder,
                                             const std::string& packageName,
                                             const std::string& keepVersion) {
    std::vector<std::string> removed;
    std::error_code error;
    std::vector<fs::path> candidates;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        for (const std::string& suffix :
             {std::string(), std::string(kStateSuffix), std::string(kManifestSuffix)}) {
            const std::string version = packageVersionOf(name, packageName, suffix);
            if (!version.empty() && version != keepVersion && !entry.is_directory(error)) {
                candidates.push_back(entry.path());
                break;
            }
        }
    }
    // Removal waits until the listing is done, so the folder does not change while it is iterated;
    // a file that cannot be removed is left out of the result.
    for (const fs::path& path : candidates)
        if (fs::remove(path, error)) removed.push_back(path.filename().string());
    return removed;
}

}  // namespace zul
