/*
 * Makes the rollback set of a package update in two steps around the placement, and gives file
 * identities to the restore. RollbackSetMaker::start sorts each package file and removal into
 * replaced, removed or added and caps the bytes kept. It hard-links each installed file it touches
 * into the files tree of the staging folder. complete, after the placement, records the size and
 * digest of each new file and writes the index into the staging folder. It then exchanges the
 * staging folder and the set with one rename. started_ marks a staging folder this maker owns:
 * discard removes it, and the destructor discards one left unfinished.
 */
#include "rollback_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "output_tree.h"
#include "sha256.h"
#include "whole_file.h"

namespace zul {
namespace {

using unrar::openFolderInside;
using unrar::splitSafePath;

struct SplitPath {
    std::vector<std::string> folder;
    std::string name;
};

// Refuses an unsafe path or one with no parts; the last part is the file name, and the rest are
// its folders.
std::optional<SplitPath> splitPath(const std::string& path) {
    SplitPath split;
    if (!isRollbackPath(path) || !splitSafePath(path, split.folder) || split.folder.empty())
        return std::nullopt;
    split.name = split.folder.back();
    split.folder.pop_back();
    return split;
}

UniqueFd openPath(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

// A symbolic link's identity is its target text, so it matches only a link with the same target;
// anything that is neither a link nor a regular file has none.
std::optional<ContentIdentity> contentIdentityOf(int folder, const std::string& name) {
    struct stat info {};
    if (folder < 0 || ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (S_ISLNK(info.st_mode)) {
        // One byte more than lstat's size lets a target that grew since be caught: a result that
        // fills the buffer is refused.
        std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
        target.resize(static_cast<size_t>(length));
        return ContentIdentity{target.size(), sha256Hex(target)};
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    // O_NOFOLLOW and a second fstat on the open file, so the size that is hashed belongs to the
    // file actually opened.
    UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid() || ::fstat(file.get(), &info) != 0) return std::nullopt;
    const auto size = static_cast<uint64_t>(info.st_size);
    return ContentIdentity{size, sha256OfRange(file.get(), 0, size)};
}

void removeRollbackSet(const std::string& installation) {
    std::error_code ignored;
    std::filesystem::remove_all(installation + kRollbackSetFolder, ignored);
}

RollbackSetMaker::RollbackSetMaker(std::string installation)
    : installation_(std::move(installation)) {}

RollbackSetMaker::~RollbackSetMaker() {
    if (started_) discard();
}

RollbackSetMaker::Start RollbackSetMaker::start(const std::vector<std::string>& packageFiles,
                                                const std::vector<std::string>& removals,
                                                uint64_t maxBytes) {
    // Each start discards any earlier staging and resets the state, so one maker can serve another
    // update.
    discard();
    entries_.clear();
    keptBytes_ = 0;
    failure_.clear();
    // maxBytes of 0 turns sets off: nothing is staged, and started_ stays false.
    if (maxBytes == 0) return Start::Disabled;
    const UniqueFd root = openPath(installation_);
    if (!root.valid()) {
        failure_ = installation_;
        return Start::Failed;
    }
    // Which installed files the update touches, and how much they hold.
    std::set<std::string> seen;
    std::vector<std::pair<RollbackEntry, SplitPath>> touched;
    auto note = [&](const std::string& path, bool removal) {
        const std::optional<SplitPath> split = splitPath(path);
        // Unsafe paths and a second mention of the same path are dropped; package files are noted
        // first, so a path in both lists is taken as replaced or added.
        if (!split || !seen.insert(path).second) return;
        const UniqueFd folder = openFolderInside(root.get(), split->folder, false);
        struct stat info {};
        const bool installed =
            folder.valid() &&
            ::fstatat(folder.get(), split->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        // Starts as Added, the case where nothing is installed at a package file's place.
        RollbackEntry entry{RollbackChange::Added, path, 0, {}};
        // Only regular files and links are kept, their lstat size counted against the cap (a link
        // counts its target length).
        if (installed && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
            entry.change = removal ? RollbackChange::Removed : RollbackChange::Replaced;
            keptBytes_ += static_cast<uint64_t>(info.st_size);
        } else if (installed || removal) {
            return;  // a folder stands there, or a removal of a file that is not there
        }
        touched.emplace_back(std::move(entry), *split);
    };
    for (const std::string& path : packageFiles) note(path, false);
    for (const std::string& path : removals) note(path, true);
    // With maxBytes 1000 and two replaced files of 600 bytes, keptBytes_ is 1200 and nothing is
    // staged.
    if (keptBytes_ > maxBytes) return Start::TooLarge;

    const std::string staging = installation_ + kRollbackStagingFolder;
    const UniqueFd filesRoot = unrar::openOrCreateFolder(staging + "/files");
    // started_ is set before any folder work, so every failure below, and the destructor, removes
    // the partial staging.
    started_ = true;
    if (!filesRoot.valid()) {
        failure_ = staging;
        discard();
        return Start::Failed;
    }
    std::set<std::vector<std::string>> linkedFolders;
    for (auto& [entry, split] : touched) {
        if (entry.change != RollbackChange::Added) {
            const UniqueFd from = openFolderInside(root.get(), split.folder, false);
            const UniqueFd to = openFolderInside(filesRoot.get(), split.folder, true);
            // A hard link keeps the installed file under the set's name without copying its bytes;
            // any failure discards the whole staging.
            if (!from.valid() || !to.valid() ||
                ::linkat(from.get(), split.name.c_str(), to.get(), split.name.c_str(), 0) != 0) {
                failure_ = entry.path;
                discard();
                return Start::Failed;
            }
            linkedFolders.insert(split.folder);
        }
        // Added entries are kept too, without a link, so that complete can record what the
        // placement brought.
        entries_.push_back(std::move(entry));
    }
    // The kept names survive a power cut before the index can claim them.
    for (const std::vector<std::string>& folder : linkedFolders) {
        const UniqueFd kept = openFolderInside(filesRoot.get(), folder, false);
        if (!kept.valid() || ::fsync(kept.get()) != 0) {
            failure_ = staging;
            discard();
            return Start::Failed;
        }
    }
    return Start::Kept;
}

bool RollbackSetMaker::complete(const std::optional<std::string>& versionBefore,
                                const std::string& versionAfter) {
    // Any installed set is removed, because after this update it would undo an earlier one.
    if (!started_) {
        failure_.clear();  // told when the set was started
        removeRollbackSet(installation_);
        return false;
    }
    RollbackIndex index{versionBefore, versionAfter, {}};
    const UniqueFd root = openPath(installation_);
    for (RollbackEntry& entry : entries_) {
        if (entry.change != RollbackChange::Removed) {
            const std::optional<SplitPath> split = splitPath(entry.path);
            // split is always set here, because every entry came through splitPath in start.
            const UniqueFd folder = openFolderInside(root.get(), split->folder, false);
            const std::optional<ContentIdentity> identity = contentIdentityOf(folder.get(), split->name);
            // A folder entry of the package, or a file the placement did not bring.
            if (!identity && entry.change == RollbackChange::Added) continue;
            if (!identity) {
                failure_ = entry.path;
                discard();
                removeRollbackSet(installation_);  // it no longer undoes the last update
                return false;
            }
            // The recorded size and digest are those of the file now in place, which the restore
            // compares against to tell the shop's changes.
            entry.newSize = identity->size;
            entry.newSha256 = identity->sha256;
        }
        index.entries.push_back(entry);
    }
    const std::string staging = installation_ + kRollbackStagingFolder;
    const UniqueFd update = openPath(installation_ + "Update");
    const UniqueFd stagingFolder = openPath(staging);
    bool written = false;
    if (update.valid() && stagingFolder.valid()) {
        try {
            const std::string text = writeRollbackIndex(index);
            // O_EXCL refuses an index already there; the file and the staging folder are synced,
            // so the index, written last, lasts before the swap.
            const UniqueFd file(::openat(stagingFolder.get(), "index",
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         0644));
            written = file.valid() && writeAllBytes(file.get(), text) && ::fsync(file.get()) == 0 &&
                      ::fsync(stagingFolder.get()) == 0;
        } catch (const RollbackIndexError& error) {
            failure_ = error.what();
        }
    }
    // One rename makes the new set the installation's and leaves the previous one at the
    // staging name, from where it goes.
    const char* from = "ZulUpdate.rollback.new";
    const char* to = "ZulUpdate.rollback";
    // RENAME_EXCHANGE swaps the two names in one step; with no set there yet (ENOENT), a plain
    // rename moves the staging folder in.
    if (written && ::renameat2(update.get(), from, update.get(), to, RENAME_EXCHANGE) != 0)
        written = errno == ENOENT && ::renameat(update.get(), from, update.get(), to) == 0;
    // On any failure both the staging folder and the installed set go, so no set is left that
    // would undo something else.
    if (!written) {
        if (failure_.empty()) failure_ = staging + "/index";
        discard();
        removeRollbackSet(installation_);
        return false;
    }
    ::fsync(update.get());
    // started_ is cleared, so the destructor does not discard; the staging name now holds the
    // previous set, which is removed here.
    started_ = false;
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return true;
}

void RollbackSetMaker::discard() {
    // Removes the staging folder, whatever it holds, ignoring errors, and gives up ownership.
    std::error_code ignored;
    std::filesystem::remove_all(installation_ + kRollbackStagingFolder, ignored);
    started_ = false;
}

}  // namespace zul
