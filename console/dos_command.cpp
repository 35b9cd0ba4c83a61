/*
 * Runs a shell command through ShellProcess while keeping the caller's event loop alive. Execute2
 * starts the process, starts a reader thread that pumps the output through LineSplitter, and runs
 * a nested QEventLoop. The reader decodes each line and queues it to the owning thread as
 * receiveLine, so OutputLines and NewLine are touched only there. finish is queued after the last
 * line, so every line is delivered before the loop quits.
 */
#include "dos_command.h"

#include <QEventLoop>

#include <stdexcept>
#include <system_error>

#include "line_splitter.h"
#include "shell_process.h"

namespace zul {

TDosCommand::TDosCommand(CodePage codePage, QObject* parent, std::string shell)
    : QObject(parent), codePage_(std::move(codePage)), shell_(std::move(shell)) {}

TDosCommand::~TDosCommand() {
    if (reader_.joinable()) {
        // Killing the group ends the output, so pumpUntilExit returns and the join below can
        // finish.
        process_->killGroup();
        reader_.join();
    }
}

void TDosCommand::AddEnvironmentVariable(const QString& name, const QString& value) {
    environment_.emplace_back(codePage_.encode(name.toStdU16String()),
                              codePage_.encode(value.toStdU16String()));
}

int32_t TDosCommand::Execute2() {
    if (running_) throw std::logic_error("TDosCommand::Execute2 is already running");
    lastError_.clear();
    ShellCommand command{shell_, codePage_.encode(commandLine_.toStdU16String()), environment_};
    try {
        process_ = std::make_unique<ShellProcess>(command);
    } catch (const std::system_error& error) {
        lastError_ = QString::fromLocal8Bit(error.what());
        exitCode_ = kCannotStart;
        return exitCode_;
    }
    QEventLoop loop;
    loop_ = &loop;
    running_ = true;
    // The thread captures its own copy of the code page rather than reading codePage_ from the
    // other thread.
    reader_ = std::thread([this, codePage = codePage_] { readOutput(codePage); });
    loop.exec();  // left by finish(), queued behind the last line
    // The join must come before process_.reset(), because the reader still uses process_ until it
    // returns.
    reader_.join();
    process_.reset();
    loop_ = nullptr;
    running_ = false;
    return exitCode_;
}

void TDosCommand::readOutput(CodePage codePage) {
    auto post = [this, &codePage](const std::string& bytes) {
        QString line = QString::fromStdU16String(codePage.decode(bytes));
        QMetaObject::invokeMethod(
            this, [this, line] { receiveLine(line); }, Qt::QueuedConnection);
    };
    // This value stays when pumping throws, so a failed reader reports the status as lost.
    int32_t exitCode = kExitStatusLost;
    try {
        LineSplitter splitter;
        exitCode = process_->pumpUntilExit([&](std::string_view chunk) {
            for (const std::string& line : splitter.feed(chunk)) post(line);
        });
        std::string last;
        if (splitter.takeUnterminated(last)) post(last);
    } catch (const std::exception&) {
        process_->killGroup();  // the waiting window must not hang on a failed reader
    }
    QMetaObject::invokeMethod(
        this, [this, exitCode] { finish(exitCode); }, Qt::QueuedConnection);
}

void TDosCommand::receiveLine(const QString& line) {
    if (outputLines_) outputLines_->append(line);
    emit NewLine(line);
}

void TDosCommand::finish(int32_t exitCode) {
    exitCode_ = exitCode;
    if (loop_) loop_->quit();
}

}  // namespace zul
