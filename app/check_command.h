#pragma once
// "ZulUpdate --check VERSION [SMALL_VERSION]": where the installation beside this program stands
// against that release, told on standard output (the findings and a last summary line) and
// standard error (faults), without a window, the lock or any file written. The exit code is the
// check's (check_verdict.h).
namespace zul {

// True when the command line asks for a check; `exitCode` is then the check's.
bool answeredCheck(int argc, char** argv, int& exitCode);

}  // namespace zul
