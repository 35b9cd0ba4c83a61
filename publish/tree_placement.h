#pragma once
// Moving staged files into the tree. Each file is written into the staging folder, flushed and
// signed there, then moved into place: a version folder the tree does not have yet appears whole
// in one rename; a file in a folder the tree has is replaced whole, its signature first.
//
// A file that the tree already holds with the same bytes stays as it is (only a signature that
// is missing or other is put beside it): so the same publication run again after it was killed
// finishes what the killed run left undone and changes nothing else.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zul {

// Returns the detached signature of a whole file.
using FileSigner = std::function<std::string(const std::filesystem::path& file)>;

// Flushes a file or a folder to the disk; throws std::system_error.
void syncPath(const std::filesystem::path& path, bool folder);

// True when both are regular files with the same bytes.
bool sameFileBytes(const std::filesystem::path& a, const std::filesystem::path& b);

class TreePlacement {
public:
    TreePlacement(const std::filesystem::path& tree, const std::filesystem::path& staging,
                  const FileSigner& signer);

    // Where to write the staged file `relative` (its folders are made).
    std::filesystem::path stage(const std::string& relative);
    // The staged file is written: flushed and signed. A released file (package, updater, tool
    // archive) also gets its signed release record.
    void staged(const std::string& relative, bool released = false);

    // The staged file `relative` against the tree: true when the tree holds it with other bytes.
    bool differsFromTree(const std::string& relative) const;
    // True when the tree holds it with the same bytes.
    bool sameInTree(const std::string& relative) const;

    // Moves the staged top-level folder (a version folder) into place, whole when the tree has
    // none of that name, else file by file.
    void placeFolder(const std::string& folder);
    // Moves one staged file into place, its signature and release record first; a file the tree
    // holds with the same bytes stays. A signature or record left beside a replaced file that
    // this publication does not write anew is removed: it no longer fits.
    void placeFile(const std::string& relative);

    // Files moved into place (folders moved whole are listed with each file they held), and
    // files the tree already held with the same bytes, relative to the tree.
    const std::vector<std::string>& placed() const { return placed_; }
    const std::vector<std::string>& alreadyThere() const { return alreadyThere_; }

private:
    void placeCompanions(const std::string& relative);

    std::filesystem::path tree_;
    std::filesystem::path staging_;
    const FileSigner& signer_;
    std::vector<std::string> files_;
    std::vector<std::string> placed_;
    std::vector<std::string> alreadyThere_;
};

}  // namespace zul
