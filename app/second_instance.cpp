#include "second_instance.h"

#include <QStringList>

#include "command_line.h"
#include "regional_settings.h"
#include "status_record.h"
#include "update_log.h"

namespace zul {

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
        const CommandLineArguments run = readArguments(decoded);
        const StatusRecordFile record(log.updateDirectory() + kStatusRecordName, codePage);
        record.write(nextStatusRecord(record.read(),
                                      {run.UpdateVersion, run.SVersionFileName,
                                       RunResult::AnotherUpdaterRunning, line, now, now},
                                      0.0));
    } catch (const std::exception&) {
        // Nothing more to do: the running updater goes on either way.
    }
    return exitCodeOf(RunResult::AnotherUpdaterRunning);
}

}  // namespace zul
