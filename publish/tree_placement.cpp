/*
 * Moves files from a staging folder into the tree and flushes each step to disk. A caller gets a
 * path from stage, writes the file, calls staged to flush and sign it, then calls placeFolder or
 * placeFile. staged records each name in files_, and placeFolder walks that list, so every file of
 * a folder must be staged before the folder is placed. The signer is held by reference, so it must
 * outlive the TreePlacement.
 */
#include "tree_placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "folder_archive.h"
#include "release_records.h"
#include "tree_key.h"
#include "unique_fd.h"
#include "whole_file.h"

namespace zul {
namespace fs = std::filesystem;

void syncPath(const fs::path& path, bool folder) {
    // A folder needs O_DIRECTORY to be opened; fsync on a folder makes the renames done in it
    // durable.
    UniqueFd fd(::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot flush " + path.string());
}

bool sameFileBytes(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(a, error)) ||
        !fs::is_regular_file(fs::symlink_status(b, error)) ||
        fs::file_size(a, error) != fs::file_size(b, error) || error)
        return false;
    UniqueFd first(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd second(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!first.valid() || !second.valid()) return false;
    // Compares in 1 MiB blocks read at the same offset from both files. A 2.5 MiB pair takes reads
    // of 1 MiB, 1 MiB and 0.5 MiB, then a read of 0 that returns true.
    std::string left(1 << 20, '\0');
    std::string right(1 << 20, '\0');
    for (off_t at = 0;; at += static_cast<off_t>(left.size())) {
        const ssize_t n = ::pread(first.get(), left.data(), left.size(), at);
        const ssize_t m = ::pread(second.get(), right.data(), right.size(), at);
        // A read error, or a file that returns fewer bytes than the other at some offset, counts
        // as different.
        if (n < 0 || n != m) return false;
        if (n == 0) return true;
        if (left.compare(0, static_cast<size_t>(n), right, 0, static_cast<size_t>(n)) != 0)
            return false;
    }
}

TreePlacement::TreePlacement(const fs::path& tree, const fs::path& staging,
                             const FileSigner& signer)
    : tree_(tree), staging_(staging), signer_(signer) {}

fs::path TreePlacement::stage(const std::string& relative) {
    const fs::path path = staging_ / relative;
    fs::create_directories(path.parent_path());
    return path;
}

// The file is flushed before it is signed, so the signature covers bytes already on disk. Without
// a signer nothing is written beside it, but the name is still recorded for placeFolder.
void TreePlacement::staged(const std::string& relative, bool released) {
    const fs::path path = staging_ / relative;
    syncPath(path, false);
    if (signer_) {
        writeWholeFile(path.string() + kSignatureSuffix, signer_(path), 0644);
        if (released) stageReleaseRecord(path, relative, signer_);
    }
    files_.push_back(relative);
}

bool TreePlacement::differsFromTree(const std::string& relative) const {
    const fs::path target = tree_ / relative;
    std::error_code error;
    // A missing target gives false, so a new file never counts as differing.
    return fs::exists(fs::symlink_status(target, error)) &&
           !sameFileBytes(staging_ / relative, target);
}

bool TreePlacement::sameInTree(const std::string& relative) const {
    return sameFileBytes(staging_ / relative, tree_ / relative);
}

void TreePlacement::placeFolder(const std::string& folder) {
    const fs::path target = tree_ / folder;
    // A folder the tree lacks is flushed, then appears whole in one rename; the tree is flushed
    // afterwards so that the rename itself survives a crash.
    if (!fs::exists(fs::symlink_status(target))) {
        syncPath(staging_ / folder, true);
        fs::rename(staging_ / folder, target);
        syncPath(tree_, true);
        for (const std::string& file : files_)
            if (file.rfind(folder + "/", 0) == 0) placed_.push_back(file);
        return;
    }
    if (!fs::is_directory(fs::symlink_status(target)))
        throw PublishError("not a folder in the tree: " + target.string());
    for (const std::string& file : files_)
        if (file.rfind(folder + "/", 0) == 0) placeFile(file);
}

// What goes beside a published file, in the order it is moved into place before the file: a shop
// never finds a file whose signature or record is still the old one's.
void TreePlacement::placeCompanions(const std::string& relative) {
    const std::string companions[] = {kSignatureSuffix,
                                      std::string(kReleaseSuffix) + kSignatureSuffix,
                                      kReleaseSuffix};
    for (const std::string& companion : companions) {
        const std::string target = (tree_ / relative).string() + companion;
        const fs::path staged = (staging_ / relative).string() + companion;
        refuseLinkAt(target);
        // A companion this run did not stage is stale next to new bytes and is deleted; one with
        // identical bytes is left, and its staged copy stays in staging.
        if (!fs::exists(fs::symlink_status(staged)))
            fs::remove(target);
        else if (!sameFileBytes(staged, target))
            fs::rename(staged, target);
    }
}

void TreePlacement::placeFile(const std::string& relative) {
    const fs::path target = tree_ / relative;
    // The target's folders are made first, because rename does not create parents.
    fs::create_directories(target.parent_path());
    refuseLinkAt(target.string());
    if (sameFileBytes(staging_ / relative, target)) {
        // Without a signer nothing is staged beside the file, so placeCompanions would delete the
        // existing signature, which still fits these unchanged bytes.
        if (signer_) placeCompanions(relative);
        syncPath(target.parent_path(), true);
        alreadyThere_.push_back(relative);
        return;
    }
    // Companions go first, so a shop never sees new bytes beside an old signature or record.
    placeCompanions(relative);
    fs::rename(staging_ / relative, target);
    syncPath(target.parent_path(), true);
    placed_.push_back(relative);
}

}  // namespace zul
