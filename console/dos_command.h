#pragma once
// TDosCommand: our console command runner. Runs CommandLine with /bin/sh -c, standard input
// from /dev/null, standard output and error merged into one pipe, in a process group of its
// own, with the updater's environment plus the variables the caller adds. The output is read
// on a thread of its own, cut into lines at CR, LF or CR LF, decoded in the ANSI code page and
// handed line by line to the thread that owns this object (the user-interface thread), which
// appends it to OutputLines and emits NewLine while the process is still running. A last line
// without a line end is handed over when the output ends.
//
// Execute2 returns only when the process has ended, running a nested event loop meanwhile so
// that the window keeps painting and its buttons and timers stay live.
//
// Exit codes (signed 32-bit): the shell's status 0 to 255; the negated signal number when the
// process was ended by a signal (-9 for SIGKILL); 127 when the shell cannot be started at
// all (LastError then says why); -256 when the status was lost.
//
// The object must not be destroyed while its Execute2 runs; a runner destroyed with its
// process still running kills that process group.
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "code_page.h"

class QEventLoop;

namespace zul {

class ShellProcess;

class TDosCommand : public QObject {
    Q_OBJECT

public:
    static constexpr int32_t kCannotStart = 127;

    // `shell` is the command interpreter started as: shell -c CommandLine.
    explicit TDosCommand(CodePage codePage, QObject* parent = nullptr,
                         std::string shell = "/bin/sh");
    ~TDosCommand() override;

    const QString& CommandLine() const { return commandLine_; }
    void SetCommandLine(const QString& commandLine) { commandLine_ = commandLine; }
    // The list that receives the output lines; not owned, may be null.
    QStringList* OutputLines() const { return outputLines_; }
    void SetOutputLines(QStringList* lines) { outputLines_ = lines; }
    // Adds a variable to the environment of the processes started later (replacing one the
    // updater has of that name). Name and value are passed in the code page.
    void AddEnvironmentVariable(const QString& name, const QString& value);

    // Starts the process and waits for its end; returns its exit code.
    int32_t Execute2();
    // The exit code of the last process (the value Execute2 returned).
    int32_t ExitCode() const { return exitCode_; }
    // Why the last process could not be started; empty when it was.
    const QString& LastError() const { return lastError_; }

signals:
    void NewLine(const QString& line);

private:
    void readOutput(CodePage codePage);  // on the reading thread
    void receiveLine(const QString& line);
    void finish(int32_t exitCode);

    CodePage codePage_;
    std::string shell_;
    QString commandLine_;
    QStringList* outputLines_ = nullptr;
    std::vector<std::pair<std::string, std::string>> environment_;
    int32_t exitCode_ = 0;
    QString lastError_;

    std::unique_ptr<ShellProcess> process_;
    std::thread reader_;
    QEventLoop* loop_ = nullptr;
    bool running_ = false;
};

}  // namespace zul
