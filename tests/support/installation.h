#pragma once
// A ready installation laid out by `cmake --install` of the build tree into a test's folder, and
// a way to run the installed updater as a separate process.
#include <QProcessEnvironment>
#include <QStringList>
#include <string>

namespace zul::test {

// Installs the build tree into `prefix` (created when missing). Throws when cmake fails.
void installInto(const std::string& prefix);

struct RunResult {
    bool finished = false;  // ended by itself within the time limit
    int exitCode = -1;
    std::string output;  // standard output and error
};

// Runs a program with arguments and extra environment variables; kills it after `timeoutMs`.
RunResult runProgram(const std::string& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs,
                     const std::string& workingDirectory = {});

// The test process's environment with QT_QPA_PLATFORM=offscreen and TMPDIR set to `tmpDir`, so
// that the updater's single-instance lock is private to the test.
QProcessEnvironment updaterEnvironment(const std::string& tmpDir);

}  // namespace zul::test
