#include "publication.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <system_error>

#include "file_version.h"
#include "publish_names.h"
#include "release_records.h"
#include "whole_file.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

constexpr char kUpdaterFolder[] = "zulupdate";
constexpr char kVersionText[] = "zulupdateversion.txt";
constexpr char kToolArchive[] = "flyway.rar";
// What goes beside a published file, in the order it is moved into place before the file.
const std::string kCompanions[] = {".sig", std::string(kReleaseSuffix) + ".sig", kReleaseSuffix};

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

// The updater compares the version the server names with its own stamped file version: an
// updater stamped otherwise would be downloaded again by every run it starts.
void checkUpdaterStamp(const UpdaterSource& updater) {
    const std::string stamped = GetFileVersionStr(updater.executable.string());
    if (stamped.empty())
        throw PublishError("the updater " + updater.executable.string() +
                           " has no stamped file version; it cannot be published as " +
                           updater.version);
    if (stamped != updater.version)
        throw PublishError("the updater " + updater.executable.string() + " is stamped " + stamped +
                           ", not " + updater.version);
}

// The files a publication would put in the tree, relative to it.
std::vector<std::string> targetsOf(const Publication& publication) {
    std::vector<std::string> targets;
    for (const PackageSource& package : publication.packages)
        targets.push_back(package.versionFolder + "/" + package.fileName);
    if (publication.updater)
        targets.push_back(std::string(kUpdaterFolder) + "/" + publication.updater->version +
                          ".exe");
    if (publication.toolFolder) targets.push_back(kToolArchive);
    return targets;
}

void checkNothingReplaced(const fs::path& tree, const Publication& publication) {
    if (publication.replace) return;
    for (const std::string& target : targetsOf(publication))
        if (fs::exists(fs::symlink_status(tree / target)))
            throw PublishError("already published: " + target + " (--replace replaces it)");
}

// The published files of a tree (packages, updaters, the tool archive), without signatures.
std::vector<fs::path> publishedFiles(const fs::path& tree) {
    std::vector<fs::path> files;
    if (!fs::is_directory(tree)) return files;
    auto addFilesOf = [&](const fs::path& folder, const std::string& ending) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.ends_with(ending) && !name.ends_with(".sig"))
                files.push_back(entry.path());
        }
    };
    for (const auto& entry : fs::directory_iterator(tree))
        if (entry.is_directory() && isVersionFolder(entry.path().filename().string()))
            addFilesOf(entry.path(), "");
    if (fs::is_directory(tree / kUpdaterFolder)) addFilesOf(tree / kUpdaterFolder, ".exe");
    if (fs::is_regular_file(tree / kToolArchive)) files.push_back(tree / kToolArchive);
    return files;
}

void checkSigningMatchesTree(const fs::path& tree, const Publication& publication, bool signing) {
    if (publication.mixedSigning) return;
    for (const fs::path& file : publishedFiles(tree)) {
        const bool isSigned = fs::exists(file.string() + ".sig");
        if (isSigned == signing) continue;
        throw PublishError(
            (signing ? "the tree holds unsigned files (" : "the tree holds signed files (") +
            file.lexically_relative(tree).string() +
            (signing ? "): signed files beside them" : "): unsigned files beside them") +
            " need --mixed-signing");
    }
}

// Flushes a file or a folder to the disk.
void syncPath(const fs::path& path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        throw std::system_error(error, std::generic_category(), "cannot flush " + path.string());
    }
    ::close(fd);
}

void copyFile(const fs::path& from, const fs::path& to) {
    if (!fs::is_regular_file(fs::symlink_status(from)))
        throw PublishError("not a regular file: " + from.string());
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms(0755));
}

// The staging folder: a hidden folder inside the tree (on the same file system, so every move
// is a rename), removed whatever happens.
class Staging {
public:
    explicit Staging(const fs::path& tree) {
        const std::string pattern = (tree / ".zul-publish-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data()))
            throw std::system_error(errno, std::generic_category(),
                                    "cannot make a staging folder in " + tree.string());
        path_ = name.data();
    }
    ~Staging() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class Placement {
public:
    Placement(const fs::path& tree, const fs::path& staging, const FileSigner& signer)
        : tree_(tree), staging_(staging), signer_(signer) {}

    // A file written into the staging folder at `relative`, with its signature.
    fs::path stage(const std::string& relative) {
        const fs::path path = staging_ / relative;
        fs::create_directories(path.parent_path());
        return path;
    }
    // A released file (package, updater, tool archive) also gets its signed release record.
    void staged(const std::string& relative, bool released = false) {
        const fs::path path = staging_ / relative;
        syncPath(path, false);
        if (signer_) {
            writeWholeFile(path.string() + ".sig", signer_(path), 0644);
            if (released) stageReleaseRecord(path, relative, signer_);
        }
        files_.push_back(relative);
    }

    // Moves a staged top-level folder (a version folder) into place: whole when the tree has
    // none of that name, else file by file.
    void placeFolder(const std::string& folder, std::vector<std::string>& placed) {
        const fs::path target = tree_ / folder;
        if (!fs::exists(fs::symlink_status(target))) {
            syncPath(staging_ / folder, true);
            fs::rename(staging_ / folder, target);
            syncPath(tree_, true);
            for (const std::string& file : files_)
                if (file.rfind(folder + "/", 0) == 0) placed.push_back(file);
            return;
        }
        if (!fs::is_directory(fs::symlink_status(target)))
            throw PublishError("not a folder in the tree: " + target.string());
        for (const std::string& file : files_)
            if (file.rfind(folder + "/", 0) == 0) placeFile(file, placed);
    }

    // Moves one staged file into place, its signature and release record first. Without them, a
    // signature or record left from an earlier publication of that name is removed: it no longer
    // fits the file.
    void placeFile(const std::string& relative, std::vector<std::string>& placed) {
        const fs::path target = tree_ / relative;
        fs::create_directories(target.parent_path());
        refuseLinkAt(target.string());
        for (const std::string& companion : kCompanions) {
            refuseLinkAt(target.string() + companion);
            if (fs::exists(staging_ / (relative + companion)))
                fs::rename(staging_ / (relative + companion), target.string() + companion);
            else
                fs::remove(target.string() + companion);
        }
        fs::rename(staging_ / relative, target);
        syncPath(target.parent_path(), true);
        placed.push_back(relative);
    }

private:
    fs::path tree_;
    fs::path staging_;
    const FileSigner& signer_;
    std::vector<std::string> files_;
};

}  // namespace

std::vector<std::string> publish(const fs::path& tree, const Publication& publication,
                                 const FileSigner& signer) {
    checkNames(publication);
    if (publication.updater) checkUpdaterStamp(*publication.updater);
    checkNothingReplaced(tree, publication);
    checkSigningMatchesTree(tree, publication, static_cast<bool>(signer));
    fs::create_directories(tree);  // a whole new tree, or one to add to
    if (!fs::is_directory(tree)) throw PublishError("not a folder: " + tree.string());
    Staging staging(tree);
    Placement placement(tree, staging.path(), signer);

    std::set<std::string> versionFolders;
    for (const PackageSource& package : publication.packages) {
        const std::string relative = package.versionFolder + "/" + package.fileName;
        const auto spans = writeFolderArchive(package.folder, placement.stage(relative));
        placement.staged(relative, true);
        for (const std::string& file :
             stagePackageManifest(tree, staging.path(), package.versionFolder, package.fileName,
                                  spans, publication.patches))
            placement.staged(file);
        versionFolders.insert(package.versionFolder);
    }
    if (publication.toolFolder) {
        writeFolderArchive(*publication.toolFolder, placement.stage(kToolArchive));
        placement.staged(kToolArchive, true);
    }
    const std::string updaterFile = publication.updater ? std::string(kUpdaterFolder) + "/" +
                                                              publication.updater->version + ".exe"
                                                        : std::string();
    const std::string versionText = std::string(kUpdaterFolder) + "/" + kVersionText;
    if (publication.updater) {
        copyFile(publication.updater->executable, placement.stage(updaterFile));
        placement.staged(updaterFile, true);
        writeWholeFile(placement.stage(versionText).string(), publication.updater->version, 0644);
        placement.staged(versionText);
    }

    std::vector<std::string> placed;
    for (const std::string& folder : versionFolders) placement.placeFolder(folder, placed);
    if (publication.toolFolder) placement.placeFile(kToolArchive, placed);
    if (publication.updater) {
        placement.placeFile(updaterFile, placed);
        placement.placeFile(versionText, placed);
    }
    return placed;
}

}  // namespace zul
