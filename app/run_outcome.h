#pragma once
// How an unattended run ended, told to whoever started it: the result class, the process exit
// code of each class, and the back-off that keeps a failing shop from asking the server again and
// again. Plain values only; the window reports into them and the status record stores them.
#include <chrono>
#include <string_view>

namespace zul {

enum class RunResult {
    Updated,                // the package is in place (and the caller was asked to start)
    UpdatedNotStarted,      // the package is in place; the confirmation was answered No
    NothingToDo,            // a small version of a server installation: not updated by design
    NewUpdaterDownloaded,   // "ZulUpdate1.exe" is ready; the caller puts it in place
    BadCommandLine,         // arguments the updater cannot run with
    AnotherUpdaterRunning,  // a second start while an updater runs
    NetworkOrServer,        // the server could not be reached, or answered badly
    PackageRejected,        // a signature that does not verify, a damaged or unsafe package
    LocalFiles,             // a file of the installation could not be read, written or ended
    Migration,              // the database migration failed, or its tool is missing
    Deferred,               // too soon after the last failures of the same target
    Interrupted,            // the window was closed before the run ended
    NotYet,                 // the target's staged rollout has not reached this shop yet
    RolledBack,             // the last update was undone from the files it had replaced
    Revoked,                // the target is revoked and no replacement can be taken
    NoRollbackSet,          // a rollback was asked for and no set undoes the installed version
};

// The process exit code of a result: 0 only for a finished update or nothing to do.
int exitCodeOf(RunResult result);

// The result as the status record names it ("network or server", ...).
std::string_view resultName(RunResult result);

// A failure counts towards the back-off; a finished run clears it; the others leave it.
bool isFailure(RunResult result);
bool clearsFailures(RunResult result);

// How long to wait after `failuresInRow` failures in a row (at least 1): one minute, doubled for
// each further failure, at most six hours, then spread by `jitter` (0 to 1) over three quarters
// to five quarters of that, still at most six hours. Shops that failed together do not all come
// back in the same second.
std::chrono::seconds backoffDelay(int failuresInRow, double jitter);

// The longest back-off with the most its spread could add: a wait further ahead than this was
// not set by a back-off (a clock that was wrong, a record restored from elsewhere).
inline constexpr std::chrono::seconds kLongestBackoffWithSpread{6 * 60 * 60 * 5 / 4};

}  // namespace zul
