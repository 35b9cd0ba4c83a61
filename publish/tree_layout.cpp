/*
 * Lists what a published tree holds: its version folders in numeric order, the packages of one
 * version, and the files a publication places. Package companions, namely signatures, manifests,
 * release, rollout and revocation records, and patch folders, are recognized by name suffix and
 * left out of both package lists.
 */
#include "tree_layout.h"

#include <algorithm>
#include <sstream>

#include "package_manifest.h"
#include "publish_names.h"
#include "release_record.h"
#include "revocation_record.h"
#include "rollout_record.h"
#include "tree_key.h"

namespace zul {
namespace fs = std::filesystem;

// Splits the name on dots and reads each field as a number, so 1.10 gives {1, 10}. stoul throws on
// a field that is empty or not a number. versionFoldersOf passes only names that isVersionFolder
// accepted.
std::vector<unsigned long> versionNumbers(const std::string& versionFolder) {
    std::vector<unsigned long> numbers;
    std::istringstream fields(versionFolder);
    std::string field;
    while (std::getline(fields, field, '.')) numbers.push_back(std::stoul(field));
    return numbers;
}

std::vector<std::string> versionFoldersOf(const fs::path& tree) {
    std::vector<std::pair<std::vector<unsigned long>, std::string>> versions;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree, error)) {
        const std::string name = entry.path().filename().string();
        if (isVersionFolder(name) && entry.is_directory(error) && !entry.is_symlink(error))
            versions.emplace_back(versionNumbers(name), name);
    }
    // Sorting on the number vectors orders versions numerically, 1.9 before 1.10, where comparing
    // names would put 1.10 first. The name breaks ties.
    std::sort(versions.begin(), versions.end());
    std::vector<std::string> names;
    for (auto& version : versions) names.push_back(std::move(version.second));
    return names;
}

bool isPackageCompanion(const std::string& name) {
    return name.ends_with(kSignatureSuffix) || name.ends_with(kManifestSuffix) ||
           name.ends_with(kReleaseSuffix) || name.ends_with(kRolloutSuffix) ||
           name.ends_with(kRevocationSuffix) || name.ends_with(kPatchFolderSuffix);
}

std::vector<std::string> packagesOfVersion(const fs::path& tree, const std::string& version) {
    std::vector<std::string> names;
    std::error_code missing;
    // A missing or unreadable version folder yields an empty list instead of an error. The loop
    // stops at the first error.
    for (fs::directory_iterator entry(tree / version, missing), end; !missing && entry != end;
         entry.increment(missing)) {
        const std::string name = entry->path().filename().string();
        // symlink_status leaves out links, even links to regular files.
        if (fs::is_regular_file(entry->symlink_status()) && !isPackageCompanion(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<fs::path> publishedFiles(const fs::path& tree) {
    std::vector<fs::path> files;
    if (!fs::is_directory(tree)) return files;
    for (const std::string& version : versionFoldersOf(tree))
        for (const auto& entry : fs::directory_iterator(tree / version)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && !isPackageCompanion(name)) files.push_back(entry.path());
        }
    // From the updater folder, only regular files ending in .exe are listed.
    if (fs::is_directory(tree / kUpdaterFolder))
        for (const auto& entry : fs::directory_iterator(tree / kUpdaterFolder))
            if (entry.is_regular_file() && entry.path().filename().string().ends_with(".exe"))
                files.push_back(entry.path());
    if (fs::is_regular_file(tree / kToolArchive)) files.push_back(tree / kToolArchive);
    return files;
}

}  // namespace zul
