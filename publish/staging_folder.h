#pragma once
// The staging folder of one zul-publish run: a hidden folder ".zul-publish-XXXXXX" inside the tree
// (on the same file system, so every move out of it is a rename), removed whatever happens. A run
// that is killed leaves it behind; the next run on the tree, holding the tree's lock, removes it.
#include <filesystem>
#include <string>
#include <vector>

namespace zul {

class StagingFolder {
public:
    explicit StagingFolder(const std::filesystem::path& tree);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// True for a folder that only zul-publish makes: named ".zul-publish-" and six letters or digits,
// a folder (not a link), holding nothing but what a publication stages (version folders,
// "zulupdate", the tool archive, the key record, signatures). A folder of the user's that only
// shares the name keeps everything else it holds, so it is never taken for one.
bool isStagingFolder(const std::filesystem::path& path);

// Removes the staging folders that runs killed before their end left in `tree`; to be called
// with the tree's lock held. Returns their names.
std::vector<std::string> removeStaleStagingFolders(const std::filesystem::path& tree);

}  // namespace zul
