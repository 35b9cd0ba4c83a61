#pragma once
// The rollback set of the last package update, "Update/ZulUpdate.rollback" below the
// installation: the files the update replaced and removed, kept as they were, and its index
// (rollback_index.h). It is made beside the installation on the same file system:
//
//  - before the package is unpacked, every installed file the package replaces or removes gets a
//    second name (a hard link) below "files/" of the folder "Update/ZulUpdate.rollback.new"; the
//    placement only ever renames new files over installed ones, so the kept names go on holding
//    the old bytes, and no byte is copied;
//  - after the placement, the identity (size and SHA-256) of every new file is taken, the index
//    written last and flushed, and the folder swapped in for the previous set in one rename.
//
// A run killed on the way leaves "ZulUpdate.rollback.new" behind; the next start removes it,
// and, when it has no index yet, the previous set with it, since the installation may have
// changed under it (rollback_restore.h). A set is taken only with its whole index.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rollback_index.h"

namespace zul {

constexpr char kRollbackSetFolder[] = "Update/ZulUpdate.rollback";
constexpr char kRollbackStagingFolder[] = "Update/ZulUpdate.rollback.new";

class RollbackSetMaker {
public:
    // `installation` is the installation's folder, with a trailing "/".
    explicit RollbackSetMaker(std::string installation);
    ~RollbackSetMaker();  // removes a set that was started and not completed
    RollbackSetMaker(const RollbackSetMaker&) = delete;
    RollbackSetMaker& operator=(const RollbackSetMaker&) = delete;

    enum class Start {
        Kept,      // the installed files are kept; complete() makes the set
        Disabled,  // the bound is 0: no set is kept
        TooLarge,  // the files would take more than the bound: no set is kept
        Failed,    // a file could not be kept (`failure` says which): no set is kept
    };
    // Keeps the installed files at `packageFiles` (the package's entries; those not installed
    // are noted as added) and at `removals` (installed files the update removes). Paths are
    // relative, "/" between names, as the file system names them.
    Start start(const std::vector<std::string>& packageFiles,
                const std::vector<std::string>& removals, uint64_t maxBytes);
    // Bytes of the files kept (or that would have been, for TooLarge).
    uint64_t keptBytes() const { return keptBytes_; }
    const std::string& failure() const { return failure_; }

    // After a successful placement: takes the new files' identities and makes the set the
    // installation's, in place of the previous one. Without a started set, the previous set is
    // removed (it undoes an update that is no longer the last). False with failure() when the
    // set could not be completed (no set then).
    bool complete(const std::optional<std::string>& versionBefore, const std::string& versionAfter);
    // The placement failed: the started set goes; the previous one stays.
    void discard();

private:
    std::string installation_;
    bool started_ = false;
    uint64_t keptBytes_ = 0;
    std::string failure_;
    std::vector<RollbackEntry> entries_;
};

// The installation's set, removed whole (nothing when there is none).
void removeRollbackSet(const std::string& installation);

// The identity of the file (or symbolic link: of its target text) `name` in the open folder:
// its size and SHA-256; nothing for a missing file or another kind of entry.
struct ContentIdentity {
    uint64_t size = 0;
    std::string sha256;
    bool operator==(const ContentIdentity&) const = default;
};
std::optional<ContentIdentity> contentIdentityOf(int folder, const std::string& name);

}  // namespace zul
