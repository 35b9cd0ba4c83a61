#include "staged_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zul::unrar {

bool isTemporaryName(const std::string& name) {
    if (name.size() < 15 || name.compare(0, 5, ".zul-") != 0 || name[13] != '-') return false;
    return std::all_of(name.begin() + 5, name.begin() + 13,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

StagedOutput::~StagedOutput() {
    discard();
}

std::string StagedOutput::keyOf(int root, const std::vector<std::string>& components) {
    std::string key = std::to_string(root);
    for (const auto& part : components) key += '/' + part;
    return key;
}

int StagedOutput::root(const std::string& path) {
    auto found = roots_.find(path);
    if (found == roots_.end()) found = roots_.emplace(path, openOrCreateFolder(path)).first;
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

// Leftovers of a killed extraction; our own temporaries are made after the first sweep.
void StagedOutput::sweepStaleTemporaries(int folder, const std::string& key) {
    if (!sweptFolders_.emplace(key, true).second) return;
    int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir))
        if (isTemporaryName(entry->d_name)) stale.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const auto& name : stale) ::unlinkat(folder, name.c_str(), 0);
}

void StagedOutput::stageFile(int root, const std::vector<std::string>& components,
                             std::string tempName, std::string finalName, bool needsFlush) {
    std::vector<std::string> path = components;
    path.push_back(finalName);
    const std::string key = keyOf(root, path);
    temporaries_[key] = tempName;
    linkTargets_.erase(key);
    staged_.push_back({root, components, std::move(tempName), std::move(finalName), needsFlush});
}

void StagedOutput::stageLink(int root, const std::vector<std::string>& components,
                             std::string tempName, std::string finalName, std::string target) {
    std::vector<std::string> path = components;
    path.push_back(finalName);
    const std::string key = keyOf(root, path);
    temporaries_[key] = tempName;
    linkTargets_[key] = std::move(target);
    staged_.push_back({root, components, std::move(tempName), std::move(finalName), false});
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
// before the first rename, so that a package is never placed in part.
bool StagedOutput::everyRenameCanSucceed() const {
    for (const Staged& entry : staged_) {
        const int folder = existingFolder(entry.root, entry.folder);
        struct stat st {};
        if (folder < 0) return false;
        if (::fstatat(folder, entry.finalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            return false;
    }
    return true;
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

Failure StagedOutput::commit() {
    if (!everyRenameCanSucceed()) {
        discard();
        return Failure::CreateFailed;
    }
    if (!flushStagedFiles()) {
        discard();
        return Failure::WriteFailed;
    }
    // Folders are opened one at a time, so that a package of many folders needs few descriptors.
    std::map<std::string, std::pair<int, std::vector<std::string>>> received;
    Failure failure = Failure::None;
    size_t done = 0;
    for (; done < staged_.size(); ++done) {
        const Staged& entry = staged_[done];
        const int folder = existingFolder(entry.root, entry.folder);
        if (folder < 0 ||
            ::renameat(folder, entry.tempName.c_str(), folder, entry.finalName.c_str()) != 0) {
            failure = Failure::CreateFailed;
            break;
        }
        received.emplace(keyOf(entry.root, entry.folder), std::pair(entry.root, entry.folder));
    }
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<long>(done));
    // Each folder that received files is flushed once, so that the new names survive a power cut.
    for (const auto& [key, folderPath] : received) {
        const int folder = existingFolder(folderPath.first, folderPath.second);
        if ((folder < 0 || ::fsync(folder) != 0) && failure == Failure::None)
            failure = Failure::WriteFailed;
    }
    if (failure == Failure::None) createdFolders_.clear();
    discard();
    return failure;
}

void StagedOutput::discard() {
    for (const Staged& entry : staged_) {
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
