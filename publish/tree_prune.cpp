/*
 * Chooses which packages and updaters of a tree to drop and moves them out while holding the tree
 * lock. pruneTree groups packages by name across the version folders and keeps, for each name, the
 * newest settings.keep, every package in a current version, and every package a revocation names
 * as replacement. It also collects the patch files that kept manifests refer to. A Remover moves
 * each dropped file into a trash staging folder, skipping referenced ones and counting freed
 * bytes. Updaters follow the same count, sparing the one the version text names, and version
 * folders left empty are removed last.
 */
#include "tree_prune.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "folder_archive.h"
#include "package_manifest.h"
#include "publish_names.h"
#include "release_record.h"
#include "rollout_record.h"
#include "staging_folder.h"
#include "revocation_record.h"
#include "tree_key.h"
#include "tree_layout.h"
#include "tree_lock.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives an empty string, so a missing version text names no
    // updater.
    bytes << in.rdbuf();
    return bytes.str();
}

// The version folders that hold each package name, oldest first.
std::map<std::string, std::vector<std::string>> packagesByName(const fs::path& tree) {
    std::map<std::string, std::vector<std::string>> byName;
    // versionFoldersOf returns folders oldest first, so each name's list of versions is oldest
    // first too; pruneTree's keep count relies on that order.
    for (const std::string& version : versionFoldersOf(tree))
        for (const fs::directory_entry& entry : fs::directory_iterator(tree / version)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && !entry.is_symlink() && !isPackageCompanion(name))
                byName[name].push_back(version);
        }
    return byName;
}

// The versions that standing revocations send shops to, by package name: they must stay.
std::set<std::string> replacementsOf(const fs::path& tree) {
    std::set<std::string> replacements;
    for (const std::string& version : versionFoldersOf(tree))
        for (const fs::directory_entry& entry : fs::directory_iterator(tree / version)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(kRevocationSuffix)) continue;
            try {
                const RevocationRecord record = parseRevocationRecord(readText(entry.path()));
                // record.path is "version/package"; the part after the first slash is the package
                // name. With no slash, npos + 1 wraps to 0 and the whole path is taken.
                const std::string package = record.path.substr(record.path.find('/') + 1);
                // Built in the same "version/name" form that pruneTree uses for packages, so the
                // lookup there matches.
                replacements.insert(record.replacement + "/" + package);
            } catch (const RevocationRecordError&) {
                // A record no shop can read sends no shop anywhere.
            }
        }
    return replacements;
}

// Every file that a kept package's manifest refers to (its patches), relative to the tree.
std::set<std::string> referencedFiles(const fs::path& tree,
                                      const std::vector<std::string>& keptPackages) {
    std::set<std::string> referenced;
    for (const std::string& package : keptPackages) {
        const fs::path manifestPath = tree / (package + kManifestSuffix);
        if (!fs::exists(manifestPath)) continue;
        try {
            const PackageManifest manifest = parseManifest(readText(manifestPath));
            const fs::path folder = fs::path(package).parent_path();
            for (const ManifestPatch& patch : manifest.patches) {
                const std::string file = (folder / patch.path).lexically_normal().generic_string();
                referenced.insert(file);
                referenced.insert(file + kSignatureSuffix);
            }
        } catch (const ManifestError&) {
            // A manifest the updater cannot read refers to nothing it would fetch.
        }
    }
    return referenced;
}

class Remover {
public:
    Remover(const fs::path& tree, std::set<std::string> referenced, PruneResult& result)
        : tree_(tree), referenced_(std::move(referenced)), result_(result), trash_(tree) {}

    // Moves a file, or a folder with everything in it that nothing refers to, out of the tree.
    void remove(const std::string& relative) {
        const fs::path path = tree_ / relative;
        const fs::file_status status = fs::symlink_status(path);
        // A referenced path is never removed; a folder that is itself referenced stays whole.
        if (!fs::exists(status) || referenced_.count(relative)) return;
        if (fs::is_directory(status)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(path))
                remove(entry.path().lexically_relative(tree_).generic_string());
            std::error_code notEmpty;
            // The folder is removed only when it is now empty. If a referenced file stayed inside,
            // the error is ignored and the folder remains.
            fs::remove(path, notEmpty);
            return;
        }
        // Only regular files add to bytesFreed; a link or other entry counts 0.
        result_.bytesFreed += fs::is_regular_file(status) ? fs::file_size(path) : 0;
        // The trash keeps the file's relative path, so same-named files from different versions do
        // not collide.
        const fs::path aside = trash_.path() / relative;
        fs::create_directories(aside.parent_path());
        fs::rename(path, aside);
    }

    // A package and everything published with it; the manifest first, so that no shop is sent
    // from a manifest to a package that is gone, and its rollout record last, so that a package
    // held back is never open to every shop on its way out.
    void removePackage(const std::string& package) {
        // Suffixes run in this order: manifest signature and manifest, release record, the package
        // and its signature, patches, then the rollout record and its signature.
        for (const std::string& suffix :
             {std::string(kManifestSuffix) + kSignatureSuffix, std::string(kManifestSuffix),
              std::string(kReleaseSuffix) + kSignatureSuffix, std::string(kReleaseSuffix),
              std::string(), std::string(kSignatureSuffix), std::string(kPatchFolderSuffix),
              std::string(kRolloutSuffix), std::string(kRolloutSuffix) + kSignatureSuffix})
            remove(package + suffix);
        result_.removed.push_back(package);
    }

private:
    fs::path tree_;
    std::set<std::string> referenced_;
    PruneResult& result_;
    StagingFolder trash_;  // removed with everything in it at the end
};

// The updaters of the tree by version, oldest first.
std::vector<std::string> updaterVersions(const fs::path& tree) {
    std::vector<std::pair<std::vector<unsigned long>, std::string>> versions;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree / kUpdaterFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".exe")) continue;
        const std::string version = name.substr(0, name.size() - 4);
        if (isFourFieldVersion(version)) versions.emplace_back(versionNumbers(version), version);
    }
    std::sort(versions.begin(), versions.end());
    std::vector<std::string> names;
    for (auto& version : versions) names.push_back(version.second);
    return names;
}

std::string namedUpdater(const fs::path& tree) {
    std::string text = readText(tree / kUpdaterFolder / kVersionText);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace

PruneResult pruneTree(const fs::path& tree, const PruneSettings& settings) {
    if (!fs::is_directory(tree)) throw PublishError("not a folder: " + tree.string());
    for (const std::string& version : settings.currentVersions)
        if (!isVersionFolder(version)) throw PublishError("not a version: \"" + version + "\"");
    TreeLock lock(tree);
    // Holding the lock means no staging folder belongs to a running publication, so leftovers of
    // killed runs can go.
    removeStaleStagingFolders(tree);
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
    const std::set<std::string> replacements = replacementsOf(tree);
    for (const auto& [name, versions] : packagesByName(tree))
        for (size_t i = 0; i < versions.size(); ++i) {
            // The last keep entries of the list are the newest. With 5 versions and keep 3,
            // indexes 0 and 1 fail the test (0+3 and 1+3 are below 5), and indexes 2, 3 and 4 are
            // kept.
            const bool newest = i + settings.keep >= versions.size();
            const std::string package = versions[i] + "/" + name;
            (newest || settings.currentVersions.count(versions[i]) || replacements.count(package)
                 ? kept
                 : dropped)
                .push_back(package);
        }
    const std::vector<std::string> updaters = updaterVersions(tree);
    const std::string named = namedUpdater(tree);

    PruneResult result;
    {
        // The block bounds the Remover's life, so its trash folder goes before the empty version
        // folders are removed below.
        Remover remover(tree, referencedFiles(tree, kept), result);
        for (const std::string& package : dropped) remover.removePackage(package);
        // Same keep rule as packages. A skipped named updater still counts inside the removable
        // range: with 5 updaters, keep 3 and the oldest named, only index 1 goes.
        for (size_t i = 0; i + settings.keep < updaters.size(); ++i) {
            if (updaters[i] == named) continue;
            const std::string file = std::string(kUpdaterFolder) + "/" + updaters[i] + ".exe";
            // Records and the signature go before the program, so the program is never left
            // without its own.
            remover.remove(file + kReleaseSuffix + kSignatureSuffix);
            remover.remove(file + kReleaseSuffix);
            remover.remove(file + kSignatureSuffix);
            remover.remove(file);
            result.removed.push_back(file);
        }
    }
    // Removal of a folder that still holds files fails quietly, so only emptied version folders
    // go.
    for (const std::string& version : versionFoldersOf(tree)) {
        std::error_code notEmpty;
        fs::remove(tree / version, notEmpty);
    }
    return result;
}

}  // namespace zul
