#pragma once
// The output of one extraction, held back until the whole archive has passed. Every file and
// link is first written under a temporary name beside its target; only when the last entry has
// been read and checked are the files all flushed, then put into place, and their folders
// flushed. A failure anywhere, or a session closed early, removes the temporaries and the
// folders the extraction created, so a damaged package changes nothing.
//
// Putting the files into place: the plan of the moves is written first (placement_plan.h); then,
// file by file, the installed file is moved aside under a temporary name and the new one renamed
// onto its name. When a rename fails (an immutable file, say), every new file goes back to its
// temporary name and every moved-aside file back to its name, so the installation is byte for
// byte as it was; when all have succeeded, the moved-aside files are removed.
//
// Temporary names are those of own_temporary_name.h. A folder's leftovers of a killed extraction
// are removed the first time this extraction writes into the folder; a plan left in the
// destination folder is finished before that.
#include <map>
#include <string>
#include <vector>

#include "output_tree.h"
#include "result_codes.h"

namespace zul::unrar {

class StagedOutput {
public:
    StagedOutput() = default;
    ~StagedOutput();  // removes whatever was not committed
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // The destination folder `path`, opened once (created when missing); -1 on failure.
    int root(const std::string& path);
    // Opens the folder `components` below `root` without following links, creating missing
    // folders (removed again on failure) and sweeping stale temporaries out of it. The
    // descriptor stays open, owned here, until another folder is opened (-1 on failure).
    int openFolder(int root, const std::vector<std::string>& components);

    // A written and closed temporary in the folder `components` that becomes `finalName` at
    // commit, flushed first when `needsFlush`.
    void stageFile(int root, const std::vector<std::string>& components, std::string tempName,
                   std::string finalName, bool needsFlush);
    // Same for a symbolic link, whose target later links of the archive resolve through.
    void stageLink(int root, const std::vector<std::string>& components, std::string tempName,
                   std::string finalName, std::string target);
    // The installed regular file `finalName` in the folder `components` goes with this
    // placement: moved aside with the replaced files and removed with them, or put back when the
    // placement is undone. Nothing happens when the package brings a file of that name, or when
    // no regular file stands there.
    void stageRemoval(int root, const std::vector<std::string>& components, std::string finalName);
    // How many files the last commit removed.
    int removedCount() const { return removedCount_; }

    // The staged link or file at `path` (folder components and the name), if any.
    const std::string* stagedLinkTarget(int root, const std::vector<std::string>& path) const;
    const std::string* stagedTemporary(int root, const std::vector<std::string>& path) const;

    // Flushes every file, then puts everything into place in archive order and flushes each
    // folder once; on a failure the installation is left as it was.
    Failure commit();
    // Removes the temporaries and the folders this extraction created.
    void discard();
    // The path (below its destination folder) of the file whose placement failed in the last
    // commit; empty when none did.
    const std::string& failedPath() const { return failedPath_; }
    // True when this extraction made the folder `path` below `root`.
    bool createdHere(int root, const std::vector<std::string>& path) const;

private:
    struct Staged {
        int root;
        std::vector<std::string> folder;
        std::string tempName;
        std::string finalName;
        bool needsFlush;          // a file not yet on the disk (a link has nothing to flush)
        std::string asideName;    // where the installed file goes while this one takes its place
        bool movedAside = false;  // an installed file stood at the final name and was moved
        bool placed = false;      // the file has its final name
        // An installed file that goes: no temporary takes its name.
        bool isRemoval() const { return tempName.empty(); }
    };
    static std::string keyOf(int root, const std::vector<std::string>& components);
    // The folder `components` below `root`, as openFolder() but never created nor swept.
    int existingFolder(int root, const std::vector<std::string>& components) const;
    void forgetOpenFolder() const;
    Failure renameBlocker();
    static std::string pathOf(const Staged& entry);
    bool flushStagedFiles() const;
    bool writePlans();
    void removePlans();
    bool placeOne(Staged& entry);
    void putBack(size_t count);
    Failure flushReceivingFolders() const;
    void removeMovedAside();
    void sweepStaleTemporaries(int folder, const std::string& key);

    std::map<std::string, UniqueFd> roots_;  // by path
    std::vector<Staged> staged_;
    std::map<std::string, std::string> linkTargets_;  // by key of the link's path
    std::map<std::string, std::string> temporaries_;  // by key of the final path
    std::vector<std::pair<int, std::vector<std::string>>> createdFolders_;
    std::map<std::string, bool> sweptFolders_;
    std::map<int, std::string> plans_;  // the plan file of each destination folder, by root
    std::string failedPath_;
    int removedCount_ = 0;
    // The folder used last, kept open: entries come folder by folder, and commit goes through
    // them in the same order, so most steps find their folder open instead of walking to it.
    mutable std::string openFolderKey_;
    mutable UniqueFd openFolder_;
};

// True for the temporary name of an unpacked file, as this library makes it.
bool isTemporaryName(const std::string& name);

}  // namespace zul::unrar
