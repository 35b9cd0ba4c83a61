#include "publication.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <system_error>

#include "file_version.h"
#include "publish_names.h"
#include "release_records.h"
#include "signing_key_record.h"
#include "staging_folder.h"
#include "tree_key.h"
#include "tree_layout.h"
#include "tree_lock.h"
#include "whole_file.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

void checkNames(const Publication& publication) {
    std::set<std::string> targets;
    for (const PackageSource& package : publication.packages) {
        if (!isVersionFolder(package.versionFolder))
            throw PublishError("not a version (four numbers, or five with a small version): \"" +
                               package.versionFolder + "\"");
        if (!isPlainFileName(package.fileName))
            throw PublishError("not a plain file name: \"" + package.fileName + "\"");
        if (!targets.insert(package.versionFolder + "/" + package.fileName).second)
            throw PublishError("published twice: " + package.versionFolder + "/" +
                               package.fileName);
    }
    if (publication.updater && !isFourFieldVersion(publication.updater->version))
        throw PublishError("not an updater version (four numbers): \"" +
                           publication.updater->version + "\"");
}

// A program file must be stamped with the name of the program it is published as: the programs
// of one release carry the same version, and a shop that put the RAR library or the publisher in
// its updater's place would run it on every start, out of reach of any later update.
void checkProgramName(const fs::path& file, const std::string& expected, const std::string& as) {
    const std::string name = stampedProgramName(file.string());
    if (name.empty())
        throw PublishError(
            file.string() + " names no program in its stamp; it cannot be published as " + as +
            " (a build of " + expected + " is stamped \"name\":\"" + expected + "\")");
    if (name != expected)
        throw PublishError(file.string() + " is stamped as the program \"" + name + "\", not " +
                           expected + "; it cannot be published as " + as);
}

// The updater compares the version the server names with its own stamped file version: an
// updater stamped otherwise would be downloaded again by every run it starts.
void checkUpdaterStamp(const UpdaterSource& updater) {
    const std::string stamped = GetFileVersionStr(updater.executable.string());
    if (stamped.empty())
        throw PublishError("the updater " + updater.executable.string() +
                           " has no stamped file version; it cannot be published as " +
                           updater.version);
    checkProgramName(updater.executable, kUpdaterProgramName, "the updater");
    if (stamped != updater.version)
        throw PublishError("the updater " + updater.executable.string() + " is stamped " + stamped +
                           ", not " + updater.version);
}

// A package that carries the updater or the RAR library (at its root, where the installation
// keeps them) carries the right programs.
void checkPackagedPrograms(const PackageSource& package) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(package.folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(error)) continue;
        if (name == kUpdaterProgramName)
            checkProgramName(entry.path(), kUpdaterProgramName, package.versionFolder + "/" + name);
        else if (::strcasecmp(name.c_str(), kRarLibraryProgramName) == 0)
            checkProgramName(entry.path(), kRarLibraryProgramName,
                             package.versionFolder + "/" + name);
    }
}

std::string updaterFileOf(const Publication& publication) {
    return std::string(kUpdaterFolder) + "/" + publication.updater->version + ".exe";
}

// A published name that the tree holds with other bytes: the same publication run again finds
// the same bytes, so only another file under that name is a conflict.
void checkConflicts(const TreePlacement& placement, const Publication& publication,
                    const std::vector<std::string>& targets) {
    if (publication.replace) return;
    for (const std::string& target : targets)
        if (placement.differsFromTree(target))
            throw PublishError("already published with other bytes: " + target +
                               " (--replace replaces it)");
}

void checkSigningMatchesTree(const fs::path& tree, const Publication& publication, bool signing) {
    if (publication.mixedSigning) return;
    for (const fs::path& file : publishedFiles(tree)) {
        const bool isSigned = fs::exists(file.string() + kSignatureSuffix);
        if (isSigned == signing) continue;
        throw PublishError(
            (signing ? "the tree holds unsigned files (" : "the tree holds signed files (") +
            file.lexically_relative(tree).string() +
            (signing ? "): signed files beside them" : "): unsigned files beside them") +
            " need --mixed-signing");
    }
}

void copyFile(const fs::path& from, const fs::path& to) {
    if (!fs::is_regular_file(fs::symlink_status(from)))
        throw PublishError("not a regular file: " + from.string());
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms(0755));
}

// The version text the tree holds names a newer updater than `version` that the tree also holds:
// the same publication run again long after must not take the fleet back to an older updater (a
// vendor who means to do that says --replace, or publishes the older updater for the first time).
std::string newerUpdaterNamed(const fs::path& tree, const std::string& version) {
    std::ifstream in(tree / kUpdaterFolder / kVersionText, std::ios::binary);
    std::string named;
    std::getline(in, named);
    if (!isFourFieldVersion(named) || versionNumbers(named) <= versionNumbers(version) ||
        !fs::is_regular_file(tree / kUpdaterFolder / (named + ".exe")))
        return {};
    return named;
}

// Writes every file of the publication into the staging folder; returns the published files
// (packages, updater, tool archive), whose names must not hold other bytes in the tree.
std::vector<std::string> stageAll(const fs::path& tree, const fs::path& staging,
                                  const Publication& publication, TreePlacement& placement,
                                  std::set<std::string>& versionFolders) {
    std::vector<std::string> targets;
    for (const PackageSource& package : publication.packages) {
        const std::string relative = package.versionFolder + "/" + package.fileName;
        const auto spans = writeFolderArchive(package.folder, placement.stage(relative));
        placement.staged(relative, true);
        targets.push_back(relative);
        for (const std::string& file :
             stagePackageManifest(tree, staging, package.versionFolder, package.fileName, spans,
                                  publication.patches))
            placement.staged(file);
        versionFolders.insert(package.versionFolder);
    }
    if (publication.toolFolder) {
        writeFolderArchive(*publication.toolFolder, placement.stage(kToolArchive));
        placement.staged(kToolArchive, true);
        targets.push_back(kToolArchive);
    }
    if (publication.updater) {
        const std::string updaterFile = updaterFileOf(publication);
        copyFile(publication.updater->executable, placement.stage(updaterFile));
        placement.staged(updaterFile, true);
        targets.push_back(updaterFile);
    }
    return targets;
}

}  // namespace

PublishResult publish(const fs::path& tree, const Publication& publication,
                      const FileSigner& signer) {
    checkNames(publication);
    if (publication.updater) checkUpdaterStamp(*publication.updater);
    for (const PackageSource& package : publication.packages) checkPackagedPrograms(package);
    PublishResult result;
    TreeLock lock(tree);  // makes the tree's folder when it does not exist yet
    result.removedStaging = removeStaleStagingFolders(tree);
    checkSigningMatchesTree(tree, publication, static_cast<bool>(signer));
    const bool recordKey = static_cast<bool>(signer) && !publication.signingKey.empty() &&
                           mustRecordSigningKey(tree, publication.signingKey);

    StagingFolder staging(tree);
    TreePlacement placement(tree, staging.path(), signer);
    if (recordKey) {
        writeWholeFile(placement.stage(kTreeKeyFile).string(),
                       firstKeyRecord(publication.signingKey), 0644);
        placement.staged(kTreeKeyFile);
    }
    std::set<std::string> versionFolders;
    const std::vector<std::string> targets =
        stageAll(tree, staging.path(), publication, placement, versionFolders);
    const std::string versionText = std::string(kUpdaterFolder) + "/" + kVersionText;
    if (publication.updater) {
        // A publication of an updater that the tree holds already is one run again.
        if (!publication.replace && placement.sameInTree(updaterFileOf(publication)))
            result.versionTextLeft = newerUpdaterNamed(tree, publication.updater->version);
        if (result.versionTextLeft.empty()) {
            writeWholeFile(placement.stage(versionText).string(), publication.updater->version,
                           0644);
            placement.staged(versionText);
        }
    }
    checkConflicts(placement, publication, targets);

    // The key first, so that no signed file stands in the tree before the key it is signed with.
    if (recordKey) placement.placeFile(kTreeKeyFile);
    result.keyRecorded = recordKey;
    for (const std::string& folder : versionFolders) placement.placeFolder(folder);
    if (publication.toolFolder) placement.placeFile(kToolArchive);
    if (publication.updater) {
        placement.placeFile(updaterFileOf(publication));
        if (result.versionTextLeft.empty()) placement.placeFile(versionText);
    }
    result.placed = placement.placed();
    result.alreadyThere = placement.alreadyThere();
    return result;
}

}  // namespace zul
