/*
 * Handles a start refused because another updater is running. It decodes the arguments with the
 * environment's code page, appends one memo line to the log, records the refusal in the status
 * record and returns exit code 3. The log and the record are written in separate try blocks, so a
 * failure of one is reported on standard error and does not keep the other from being written.
 */
#include "second_instance.h"

#include <QStringList>
#include <cstdio>

#include "command_line.h"
#include "instance_lock.h"
#include "regional_settings.h"
#include "status_record_store.h"
#include "update_log.h"

namespace zul {
namespace {

// What cannot be written goes to standard error: the running updater goes on either way.
void reportOnStandardError(const std::string& what) {
    std::fprintf(stderr, "ZulUpdate: %s\n", what.c_str());
}

}  // namespace

int refuseSecondInstance(const std::string& updaterDirectory,
                         const std::vector<std::string>& arguments) {
    const CodePage codePage = CodePage::fromEnvironment();
    QStringList decoded;
    for (const std::string& argument : arguments)
        decoded << QString::fromStdU16String(codePage.decode(argument));
    const QString line =
        QStringLiteral("[信息]另一个更新程序正在运行, 本次启动直接结束, 参数:") + decoded.join(' ');
    const UpdateLog log(updaterDirectory, codePage, RegionalSettings::fromSystem());
    const QDateTime now = log.now();
    try {
        // One write on the log opened for appending: it cannot tear the running updater's lines.
        if (const std::optional<QString> memoLine = log.memoLine(line, now))
            log.saveLine(*memoLine, now.date());
    } catch (const std::exception& error) {
        // The message carries the log line, encoded back into the code page, so the line is not
        // lost.
        reportOnStandardError(error.what() + (": " + codePage.encode(line.toStdU16String())));
    }
    try {
        const CommandLineArguments run = readArguments(decoded);
        const StatusRecordStore store(updaterDirectory, codePage, &privateUserFolder);
        // For this result nextStatusRecord keeps the previous record's target, failure count and
        // next try, so the jitter of 0.0 plays no part; the start and end are both now.
        store.write(nextStatusRecord(store.read(),
                                     {run.UpdateVersion, run.SVersionFileName,
                                      RunResult::AnotherUpdaterRunning, line, now, now},
                                     0.0));
    } catch (const std::exception& error) {
        reportOnStandardError(std::string("cannot write the status record: ") + error.what());
    }
    return exitCodeOf(RunResult::AnotherUpdaterRunning);
}

}  // namespace zul
