#include "staged_output.h"

#include "folder_listing.h"
#include "own_temporary_name.h"
#include "placement_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace zul::unrar {

bool isTemporaryName(const std::string& name) {
    return ownTemporaryKind(name) == TemporaryKind::Unpacked;
}

StagedOutput::~StagedOutput() {
    discard();
}

std::string StagedOutput::keyOf(int root, const std::vector<std::string>& components) {
    std::string key = std::to_string(root);
    for (const auto& part : components) key += '/' + part;
    return key;
}

// A placement that a killed run left unfinished in the folder is finished before anything of
// this extraction is written there.
int StagedOutput::root(const std::string& path) {
    auto found = roots_.find(path);
    if (found == roots_.end()) {
        found = roots_.emplace(path, openOrCreateFolder(path)).first;
        if (found->second.valid()) finishInterruptedPlacements(found->second.get());
    }
    return found->second.get();
}

int StagedOutput::openFolder(int root, const std::vector<std::string>& components) {
    std::string key = keyOf(root, components);
    if (openFolder_.valid() && key == openFolderKey_) return openFolder_.get();
    forgetOpenFolder();
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::vector<std::string> walked;
    for (const auto& part : components) {
        bool created = false;
        current = openChildFolder(current.get(), part, true, &created);
        walked.push_back(part);
        if (created) createdFolders_.emplace_back(root, walked);
        if (!current.valid()) return -1;
    }
    sweepStaleTemporaries(current.get(), key);
    openFolder_ = std::move(current);
    openFolderKey_ = std::move(key);
    return openFolder_.get();
}

int StagedOutput::existingFolder(int root, const std::vector<std::string>& components) const {
    std::string key = keyOf(root, components);
    if (openFolder_.valid() && key == openFolderKey_) return openFolder_.get();
    forgetOpenFolder();
    openFolder_ = openFolderInside(root, components, false);
    if (openFolder_.valid()) openFolderKey_ = std::move(key);
    return openFolder_.get();
}

void StagedOutput::forgetOpenFolder() const {
    openFolder_.reset();
    openFolderKey_.clear();
}

// Leftovers of a killed extraction; our own temporaries are made after the first sweep. A
// moved-aside file whose plan is gone comes back where its name is free, and goes otherwise;
// one whose name was too long to be held whole in its own is left alone.
void StagedOutput::sweepStaleTemporaries(int folder, const std::string& key) {
    if (!sweptFolders_.emplace(key, true).second) return;
    UniqueFolderListing listing = listFolder(folder);
    if (!listing) return;
    std::vector<std::pair<std::string, OwnTemporary>> stale;
    while (dirent* entry = ::readdir(listing.get())) {
        std::optional<OwnTemporary> own = parseOwnTemporaryName(entry->d_name);
        if (own && (own->kind == TemporaryKind::Unpacked || own->kind == TemporaryKind::MovedAside))
            stale.emplace_back(entry->d_name, std::move(*own));
    }
    listing.reset();
    for (const auto& [name, own] : stale) {
        if (own.kind == TemporaryKind::MovedAside) {
            if (own.finalName.size() >= kOwnTemporaryNameLimit) continue;
            if (::renameat2(folder, name.c_str(), folder, own.finalName.c_str(),
                            RENAME_NOREPLACE) == 0)
                continue;
        }
        ::unlinkat(folder, name.c_str(), 0);
    }
}

void StagedOutput::stageFile(int root, const std::vector<std::string>& components,
                             std::string tempName, std::string finalName, bool needsFlush) {
    std::vector<std::string> path = components;
    path.push_back(finalName);
    const std::string key = keyOf(root, path);
    temporaries_[key] = tempName;
    linkTargets_.erase(key);
    std::string aside = ownTemporaryName(TemporaryKind::MovedAside, finalName);
    staged_.push_back({root, components, std::move(tempName), std::move(finalName), needsFlush,
                       std::move(aside)});
}

void StagedOutput::stageLink(int root, const std::vector<std::string>& components,
                             std::string tempName, std::string finalName, std::string target) {
    std::vector<std::string> path = components;
    path.push_back(finalName);
    const std::string key = keyOf(root, path);
    temporaries_[key] = tempName;
    linkTargets_[key] = std::move(target);
    std::string aside = ownTemporaryName(TemporaryKind::MovedAside, finalName);
    staged_.push_back(
        {root, components, std::move(tempName), std::move(finalName), false, std::move(aside)});
}

void StagedOutput::stageRemoval(int root, const std::vector<std::string>& components,
                                std::string finalName) {
    std::vector<std::string> path = components;
    path.push_back(finalName);
    if (temporaries_.count(keyOf(root, path))) return;  // the package brings a file of that name
    const int folder = existingFolder(root, components);
    struct stat st {};
    if (folder < 0 || ::fstatat(folder, finalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return;
    std::string aside = ownTemporaryName(TemporaryKind::MovedAside, finalName);
    staged_.push_back(
        {root, components, std::string(), std::move(finalName), false, std::move(aside)});
}

const std::string* StagedOutput::stagedLinkTarget(int root,
                                                  const std::vector<std::string>& path) const {
    auto found = linkTargets_.find(keyOf(root, path));
    return found == linkTargets_.end() ? nullptr : &found->second;
}

const std::string* StagedOutput::stagedTemporary(int root,
                                                 const std::vector<std::string>& path) const {
    auto found = temporaries_.find(keyOf(root, path));
    return found == temporaries_.end() ? nullptr : &found->second;
}

// A rename that would fail (a folder stands at the final name, or the folder is gone) is found
// before the first rename, so that a package is never placed in part; the file is named. A folder
// this extraction made for another entry is the package's own contradiction; any other is the
// installation's.
Failure StagedOutput::renameBlocker() {
    for (const Staged& entry : staged_) {
        const int folder = existingFolder(entry.root, entry.folder);
        struct stat st {};
        const bool blocked = folder < 0 || (::fstatat(folder, entry.finalName.c_str(), &st,
                                                      AT_SYMLINK_NOFOLLOW) == 0 &&
                                            S_ISDIR(st.st_mode));
        if (!blocked) continue;
        failedPath_ = pathOf(entry);
        std::vector<std::string> path = entry.folder;
        path.push_back(entry.finalName);
        return folder >= 0 && createdHere(entry.root, path) ? Failure::CreateFailed
                                                            : Failure::LocalRefusal;
    }
    return Failure::None;
}

bool StagedOutput::createdHere(int root, const std::vector<std::string>& path) const {
    return std::find(createdFolders_.begin(), createdFolders_.end(), std::pair(root, path)) !=
           createdFolders_.end();
}

std::string StagedOutput::pathOf(const Staged& entry) {
    std::string path;
    for (const std::string& part : entry.folder) path += part + "/";
    return path + entry.finalName;
}

// Every file is on the disk before the first takes its final name: after a power cut a name
// never stands for an empty or partial file.
bool StagedOutput::flushStagedFiles() const {
    for (const Staged& entry : staged_) {
        if (!entry.needsFlush) continue;
        const int folder = existingFolder(entry.root, entry.folder);
        if (folder < 0 || !flushFile(folder, entry.tempName)) return false;
    }
    return true;
}

// The plan of every destination folder is on the disk before the first installed file moves.
bool StagedOutput::writePlans() {
    std::map<int, std::vector<PlannedMove>> moves;
    for (const Staged& entry : staged_)
        moves[entry.root].push_back(
            {entry.folder, entry.tempName, entry.finalName, entry.asideName});
    for (const auto& [root, planned] : moves) {
        std::string name = writePlacementPlan(root, planned);
        if (name.empty()) return false;
        plans_.emplace(root, std::move(name));
    }
    return true;
}

void StagedOutput::removePlans() {
    for (const auto& [root, name] : plans_) ::unlinkat(root, name.c_str(), 0);
    plans_.clear();
}

// The installed file (or link) at the final name goes aside first, so that a failure can put
// it back; then the new one takes the name.
bool StagedOutput::placeOne(Staged& entry) {
    const int folder = existingFolder(entry.root, entry.folder);
    if (folder < 0) return false;
    if (::renameat(folder, entry.finalName.c_str(), folder, entry.asideName.c_str()) == 0)
        entry.movedAside = true;
    else if (errno != ENOENT)
        return false;
    if (!entry.isRemoval() &&
        ::renameat(folder, entry.tempName.c_str(), folder, entry.finalName.c_str()) != 0)
        return false;
    entry.placed = true;
    return true;
}

// Undoes the first `count` placements, last first: each new file goes back to its temporary
// name before the installed one returns, so that the plan, if this is cut short, still finds
// every new file where it expects it.
void StagedOutput::putBack(size_t count) {
    for (size_t at = count; at-- > 0;) {
        Staged& entry = staged_[at];
        const int folder = existingFolder(entry.root, entry.folder);
        if (folder < 0) continue;
        if (entry.placed && entry.isRemoval()) entry.placed = false;
        if (entry.placed &&
            ::renameat(folder, entry.finalName.c_str(), folder, entry.tempName.c_str()) == 0)
            entry.placed = false;
        if (entry.movedAside &&
            ::renameat(folder, entry.asideName.c_str(), folder, entry.finalName.c_str()) == 0)
            entry.movedAside = false;
    }
}

// Each folder that received files is flushed once, so that the new names survive a power cut.
Failure StagedOutput::flushReceivingFolders() const {
    std::map<std::string, std::pair<int, std::vector<std::string>>> received;
    for (const Staged& entry : staged_)
        received.emplace(keyOf(entry.root, entry.folder), std::pair(entry.root, entry.folder));
    Failure failure = Failure::None;
    for (const auto& [key, folderPath] : received) {
        const int folder = existingFolder(folderPath.first, folderPath.second);
        if (folder < 0 || ::fsync(folder) != 0) failure = Failure::WriteFailed;
    }
    return failure;
}

void StagedOutput::removeMovedAside() {
    for (const Staged& entry : staged_) {
        if (!entry.movedAside) continue;
        const int folder = existingFolder(entry.root, entry.folder);
        if (folder >= 0) ::unlinkat(folder, entry.asideName.c_str(), 0);
    }
}

Failure StagedOutput::commit() {
    failedPath_.clear();
    if (const Failure blocker = renameBlocker(); blocker != Failure::None) {
        discard();
        return blocker;
    }
    if (!flushStagedFiles() || !writePlans()) {
        removePlans();
        discard();
        return Failure::WriteFailed;
    }
    for (size_t done = 0; done < staged_.size(); ++done) {
        if (placeOne(staged_[done])) continue;
        failedPath_ = pathOf(staged_[done]);
        putBack(done + 1);
        removePlans();
        discard();
        // The package is sound; the installation refused a write (an immutable or busy file).
        return Failure::WriteFailed;
    }
    const Failure failure = flushReceivingFolders();
    removedCount_ = 0;
    for (const Staged& entry : staged_)
        if (entry.isRemoval() && entry.movedAside) ++removedCount_;
    removeMovedAside();
    removePlans();
    // Placed files are no temporaries any more, and the folders that hold them stay.
    staged_.clear();
    createdFolders_.clear();
    discard();
    return failure;
}

void StagedOutput::discard() {
    for (const Staged& entry : staged_) {
        if (entry.isRemoval()) continue;
        const int folder = existingFolder(entry.root, entry.folder);
        if (folder >= 0) ::unlinkat(folder, entry.tempName.c_str(), 0);
    }
    // The folders this extraction created may be removed below: none is held open.
    forgetOpenFolder();
    staged_.clear();
    linkTargets_.clear();
    temporaries_.clear();
    // Deepest first; a folder that holds anything else is left as it is.
    for (auto at = createdFolders_.rbegin(); at != createdFolders_.rend(); ++at) {
        std::vector<std::string> parent = at->second;
        const std::string name = parent.back();
        parent.pop_back();
        UniqueFd folder = openFolderInside(at->first, parent, false);
        if (folder.valid()) ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
    }
    createdFolders_.clear();
}

}  // namespace zul::unrar
