#pragma once
// How a check ends, and its exit code. The codes of faults are the run's own (2, 4, 5, 6); the
// answers that are no fault take numbers the run does not use, so that a script can never take
// "an update is needed" for one of the run's results.
namespace zul {

enum class CheckVerdict {
    AtVersion,        // 0: the installation is at the version and its files are the release's
    UpdateNeeded,     // 20: the installation is not at the version (its record says another)
    FilesDiffer,      // 21: at the version, but files differ from the release
    BadCommandLine,   // 2
    NetworkOrServer,  // 4: the server cannot be reached, or lacks a file the run needs
    Refused,          // 5: a signature or release record refused, a damaged manifest
    LocalFiles,       // 6: files of the installation cannot be read, a configuration no run takes
};

int checkExitCode(CheckVerdict verdict);

}  // namespace zul
