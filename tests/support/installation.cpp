/*
 * Drives external processes through QProcess: cmake to install the build tree, and any installed
 * program with a time limit and a capture of its output.
 */
#include "installation.h"

#include <QProcess>
#include <filesystem>
#include <stdexcept>

namespace zul::test {

void installInto(const std::string& prefix) {
    std::filesystem::create_directories(prefix);
    QProcess cmake;
    // Merged channels put both output streams into the exception text.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(ZUL_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(ZUL_BUILD_DIR),
                 QStringLiteral("--prefix"), QString::fromStdString(prefix)});
    // Waits at most 120 s. A timeout and a non-zero exit are reported alike, with the output
    // gathered so far.
    if (!cmake.waitForFinished(120000) || cmake.exitCode() != 0)
        throw std::runtime_error("cmake --install failed: " + cmake.readAll().toStdString());
}

RunResult runProgram(const std::string& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs,
                     const std::string& workingDirectory) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    if (!workingDirectory.empty())
        process.setWorkingDirectory(QString::fromStdString(workingDirectory));
    process.start(QString::fromStdString(program), arguments);
    RunResult result;
    // A program that does not start within 10 s gives finished false and exitCode -1, with this
    // message as its only output.
    if (!process.waitForStarted(10000)) {
        result.output = "cannot start " + program;
        return result;
    }
    result.finished = process.waitForFinished(timeoutMs);
    // After a timeout the process is killed and waited for up to 5 s more, so exitCode and output
    // then belong to the killed process.
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitCode();
    result.output = process.readAll().toStdString();
    return result;
}

QProcessEnvironment updaterEnvironment(const std::string& tmpDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(tmpDir));
    // XDG_RUNTIME_DIR also points into the test's folder, alongside TMPDIR.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(tmpDir));
    return environment;
}

}  // namespace zul::test
