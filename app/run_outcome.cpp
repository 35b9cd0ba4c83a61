/*
 * Maps each run result to its exit code, its status-record name and its part in the back-off, and
 * computes the back-off delay. isFailure and clearsFailures together decide whether a run adds to,
 * resets or keeps the count of failures in a row, which backoffDelay turns into a wait.
 */
#include "run_outcome.h"

#include <algorithm>

namespace zul {

int exitCodeOf(RunResult result) {
    switch (result) {
        case RunResult::Updated:
        case RunResult::UpdatedNotStarted:
        case RunResult::NothingToDo:
            return 0;
        case RunResult::BadCommandLine:
            return 2;
        case RunResult::AnotherUpdaterRunning:
            return 3;
        case RunResult::NetworkOrServer:
            return 4;
        case RunResult::PackageRejected:
            return 5;
        case RunResult::LocalFiles:
            return 6;
        case RunResult::Migration:
            return 7;
        case RunResult::Deferred:
            return 8;
        case RunResult::Interrupted:
            return 9;
        case RunResult::NewUpdaterDownloaded:
            return 10;
        case RunResult::NotYet:
            return 11;
        case RunResult::RolledBack:
            return 12;
        case RunResult::Revoked:
            return 13;
        case RunResult::NoRollbackSet:
            return 14;
    }
    // Reached only for a value outside the enumerators.
    return 1;
}

std::string_view resultName(RunResult result) {
    switch (result) {
        case RunResult::Updated:
            return "updated";
        case RunResult::UpdatedNotStarted:
            return "updated, caller not started";
        case RunResult::NothingToDo:
            return "nothing to do";
        case RunResult::NewUpdaterDownloaded:
            return "new updater downloaded";
        case RunResult::BadCommandLine:
            return "bad command line";
        case RunResult::AnotherUpdaterRunning:
            return "another updater running";
        case RunResult::NetworkOrServer:
            return "network or server";
        case RunResult::PackageRejected:
            return "signature or damaged package";
        case RunResult::LocalFiles:
            return "local files";
        case RunResult::Migration:
            return "migration";
        case RunResult::Deferred:
            return "deferred";
        case RunResult::Interrupted:
            return "interrupted";
        case RunResult::NotYet:
            return "not yet";
        case RunResult::RolledBack:
            return "rolled back";
        case RunResult::Revoked:
            return "revoked";
        case RunResult::NoRollbackSet:
            return "nothing to roll back";
    }
    return "unknown";
}

bool isFailure(RunResult result) {
    switch (result) {
        case RunResult::NetworkOrServer:
        case RunResult::PackageRejected:
        case RunResult::LocalFiles:
        case RunResult::Migration:
            return true;
        // Deferred, Interrupted, NotYet and every other result fall here and add nothing to the
        // count.
        default:
            return false;
    }
}

bool clearsFailures(RunResult result) {
    // Updated, UpdatedNotStarted and NothingToDo have exit code 0; together with
    // NewUpdaterDownloaded and RolledBack, these five results reset the count.
    return exitCodeOf(result) == 0 || result == RunResult::NewUpdaterDownloaded ||
           result == RunResult::RolledBack;
}

std::chrono::seconds backoffDelay(int failuresInRow, double jitter) {
    using std::chrono::seconds;
    constexpr seconds kFirst{60};
    constexpr seconds kLongest{6 * 60 * 60};
    seconds base = kFirst;
    // Doubling stops once the base reaches six hours, so a huge count cannot overflow: 3 failures
    // go 60, 120, 240 s, and 10 failures reach 30720 s, which is cut to 21600 s.
    for (int i = 1; i < failuresInRow && base < kLongest; ++i) base *= 2;
    base = std::min(base, kLongest);
    // Jitter 0 gives 0.75 of the base, 0.5 gives 1.0 and 1 gives 1.25. So 240 s with jitter 1
    // becomes 300 s, while 21600 s with jitter 1 would be 27000 s and is cut back to 21600 s.
    const double spread = 0.75 + 0.5 * std::clamp(jitter, 0.0, 1.0);
    return std::min(seconds(static_cast<long long>(static_cast<double>(base.count()) * spread)),
                    kLongest);
}

}  // namespace zul
