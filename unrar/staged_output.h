#pragma once
// The output of one extraction, held back until the whole archive has passed. Every file and
// link is first written under a temporary name beside its target; only when the last entry has
// been read and checked are the files all flushed, then all renamed into place, and their
// folders flushed. A failure anywhere, or a session closed early, removes the temporaries and the
// folders the extraction created, so a damaged package changes nothing.
//
// Temporary names are ".zul-" + 8 letters or digits + "-" + the final name. A folder's leftovers
// of that form, from an extraction that was killed, are removed the first time this extraction
// writes into the folder.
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
    // The staged link or file at `path` (folder components and the name), if any.
    const std::string* stagedLinkTarget(int root, const std::vector<std::string>& path) const;
    const std::string* stagedTemporary(int root, const std::vector<std::string>& path) const;

    // Flushes every file, then renames everything into place in archive order and flushes each
    // folder once.
    Failure commit();
    // Removes the temporaries and the folders this extraction created.
    void discard();

private:
    struct Staged {
        int root;
        std::vector<std::string> folder;
        std::string tempName;
        std::string finalName;
        bool needsFlush;  // a file not yet on the disk (a link has nothing to flush)
    };
    static std::string keyOf(int root, const std::vector<std::string>& components);
    // The folder `components` below `root`, as openFolder() but never created nor swept.
    int existingFolder(int root, const std::vector<std::string>& components) const;
    void forgetOpenFolder() const;
    bool everyRenameCanSucceed() const;
    bool flushStagedFiles() const;
    void sweepStaleTemporaries(int folder, const std::string& key);

    std::map<std::string, UniqueFd> roots_;  // by path
    std::vector<Staged> staged_;
    std::map<std::string, std::string> linkTargets_;  // by key of the link's path
    std::map<std::string, std::string> temporaries_;  // by key of the final path
    std::vector<std::pair<int, std::vector<std::string>>> createdFolders_;
    std::map<std::string, bool> sweptFolders_;
    // The folder used last, kept open: entries come folder by folder, and commit goes through
    // them in the same order, so most steps find their folder open instead of walking to it.
    mutable std::string openFolderKey_;
    mutable UniqueFd openFolder_;
};

// True for a temporary name of the form this library uses.
bool isTemporaryName(const std::string& name);

}  // namespace zul::unrar
