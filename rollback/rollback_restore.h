#pragma once
// Undoing the last package update from its rollback set (rollback_set.h), with the same
// whole-or-nothing placement as a package: every kept file comes back and every added file goes
// in one placement with a plan file, and the installed-version record goes back to the version
// before with them, so that a run killed part way leaves a plan that the next start finishes
// into the whole rolled-back installation.
//
// A file the shop changed after the update (its identity is not the one the set recorded for
// the new file), or a file standing where the update had removed one, is the shop's: it stays as
// it is, and is reported. The set is removed once the restore is in place.
#include <optional>
#include <string>
#include <vector>

#include "rollback_index.h"

namespace zul {

// The installation's complete set; nothing when there is none, or none whose index reads
// (`fault` then says why, when it is given).
std::optional<RollbackIndex> readRollbackSet(const std::string& installation,
                                             std::string* fault = nullptr);

struct RollbackRestore {
    enum class Outcome {
        Restored,      // the installation is back at the version before
        NoSet,         // no complete set
        OtherVersion,  // the set undoes an update to another version than the installed one
        Failed,        // nothing changed; `failure` names the file or the reason
    };
    Outcome outcome = Outcome::NoSet;
    std::optional<std::string> versionBefore;
    std::string versionAfter;
    int restoredFiles = 0;  // replaced or removed files put back
    int removedFiles = 0;   // added files removed
    std::vector<std::string> keptChanged;  // the shop's files left as they are
    std::string failure;
};

// Restores the set when it undoes the update to the installed version (`installed`, the
// installed-version record). `installation` has a trailing "/".
RollbackRestore restoreRollbackSet(const std::string& installation,
                                   const std::optional<std::string>& installed);

struct InterruptedWork {
    int placementsFinished = 0;  // plans of killed placements (of packages or of restores)
    bool unfinishedSetRemoved = false;  // a set being made when a run was killed
    bool staleSetRemoved = false;       // a set that no longer undoes the installed version
};

// At start-up, with the installation's lock held, before anything else: finishes placements
// that killed runs left, removes a set a killed update was making (and the previous set, which
// no longer matches the installation) and a set that does not undo the installed version.
InterruptedWork finishInterruptedWork(const std::string& installation,
                                      const std::string& installedVersionFile);

}  // namespace zul
