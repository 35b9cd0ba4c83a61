/*
 * Keeps the status record, a [Status] section of key=value lines in its code page, and works out
 * each run's record from the previous one. nextStatusRecord carries or resets the failure count
 * and the next try according to the target and the result. runDeferred uses those two values to
 * hold back a new run, and read and write use one fixed time format in both directions.
 */
#include "status_record.h"

#include <algorithm>
#include <filesystem>

#include "file_status.h"
#include "profile_file.h"
#include "whole_file.h"

namespace zul {
namespace {

constexpr char16_t kSection[] = u"Status";
constexpr uintmax_t kMaxRecordBytes = 64 << 10;
// Far beyond where the back-off stops growing; the count stays a small number.
constexpr int kMaxFailuresInRow = 10000;
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

bool sameTarget(const StatusRecord& record, const QString& version, const QString& smallVersion) {
    return record.version == version && record.smallVersion == smallVersion;
}

// Missing or invalid times are written as empty values, which timeOf reads back as no time.
QString timeText(const std::optional<QDateTime>& time) {
    return time && time->isValid() ? time->toString(kTimeFormat) : QString();
}

std::optional<QDateTime> timeOf(const QString& text) {
    QDateTime time = QDateTime::fromString(text, kTimeFormat);
    if (!time.isValid()) return std::nullopt;
    return time;
}

// A value stays on its line: line breaks and other control characters become blanks.
QString oneLine(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
    return text;
}

}  // namespace

StatusRecord nextStatusRecord(const std::optional<StatusRecord>& previous, const RunSummary& run,
                              double jitter) {
    StatusRecord record;
    // These results say nothing about the target: the record carries the previous target and
    // back-off as they are, or keeps the defaults when there is no previous record.
    const bool keepsTarget = run.result == RunResult::Deferred ||
                             run.result == RunResult::AnotherUpdaterRunning ||
                             run.result == RunResult::BadCommandLine;
    if (keepsTarget && previous) {
        record.version = previous->version;
        record.smallVersion = previous->smallVersion;
        record.failuresInRow = previous->failuresInRow;
        record.nextTry = previous->nextTry;
    } else if (!keepsTarget) {
        record.version = run.version;
        record.smallVersion = run.smallVersion;
        const bool same = previous && sameTarget(*previous, run.version, run.smallVersion);
        // A failure on the same target adds one: two earlier failures of this version give 3, with
        // a next try at the end plus backoffDelay(3), which is 240 s at jitter 0.5. A new target
        // starts at 1.
        if (isFailure(run.result)) {
            record.failuresInRow =
                std::min((same ? previous->failuresInRow : 0), kMaxFailuresInRow) + 1;
            record.nextTry = run.end.addSecs(backoffDelay(record.failuresInRow, jitter).count());
        } else if (!clearsFailures(run.result) && same) {
            record.failuresInRow = previous->failuresInRow;
            record.nextTry = previous->nextTry;
        }
    }
    record.result = QString::fromLatin1(resultName(run.result));
    record.exitCode = exitCodeOf(run.result);
    record.lastLine = run.lastLine;
    record.start = run.start;
    record.end = run.end;
    return record;
}

bool runDeferred(const std::optional<StatusRecord>& record, const QString& version,
                 const QString& smallVersion, const QDateTime& now) {
    return record && sameTarget(*record, version, smallVersion) && record->failuresInRow > 0 &&
           record->nextTry && now < *record->nextTry && !nextTryBeyondBackoff(*record, now);
}

bool nextTryBeyondBackoff(const StatusRecord& record, const QDateTime& now) {
    // kLongestBackoffWithSpread is 27000 s, so only a next try more than seven and a half hours
    // after now counts as beyond the back-off.
    return record.nextTry && *record.nextTry > now.addSecs(kLongestBackoffWithSpread.count());
}

std::optional<StatusRecord> StatusRecordFile::read() const {
    // A record is a few hundred bytes: anything much larger is no record of ours, and is not
    // read (it is replaced at the end of the run).
    std::error_code error;
    // With an error code passed in, file_size reports a failure there instead of throwing, and
    // that error also rejects the file.
    if (!isRegularFile(path_) || std::filesystem::file_size(path_, error) > kMaxRecordBytes ||
        error)
        return std::nullopt;
    const ProfileFile file(path_, codePage_);
    // A file without a [Status] section gives no record, even when the file exists.
    if (!file.sectionExists(kSection)) return std::nullopt;
    auto text = [&](std::u16string_view key) {
        return QString::fromStdU16String(file.readString(kSection, key, u""));
    };
    StatusRecord record;
    record.version = text(u"Version");
    record.smallVersion = text(u"SmallVersion");
    record.result = text(u"Result");
    record.exitCode = file.readInteger(kSection, u"ExitCode", 0);
    record.lastLine = text(u"LastLine");
    // A start or end that does not parse becomes an invalid QDateTime, while a NextTry that does
    // not parse becomes no time.
    record.start = timeOf(text(u"Start")).value_or(QDateTime());
    record.end = timeOf(text(u"End")).value_or(QDateTime());
    record.failuresInRow =
        std::clamp(file.readInteger(kSection, u"FailuresInRow", 0), 0, kMaxFailuresInRow);
    record.nextTry = timeOf(text(u"NextTry"));
    record.installation = text(u"Installation");
    return record;
}

void StatusRecordFile::write(const StatusRecord& record) const {
    const std::pair<const char*, QString> lines[] = {
        {"Version", record.version},
        {"SmallVersion", record.smallVersion},
        {"Result", record.result},
        {"ExitCode", QString::number(record.exitCode)},
        {"LastLine", record.lastLine},
        {"Start", timeText(record.start)},
        {"End", timeText(record.end)},
        {"FailuresInRow", QString::number(record.failuresInRow)},
        {"NextTry", timeText(record.nextTry)},
    };
    QString text = QStringLiteral("[Status]\r\n");
    for (const auto& [key, value] : lines)
        text +=
            QString::fromLatin1(key) + QLatin1Char('=') + oneLine(value) + QStringLiteral("\r\n");
    // Installation is written only when it is set, after the other keys; read gives it as empty
    // when it is absent.
    if (!record.installation.isEmpty())
        text +=
            QStringLiteral("Installation=") + oneLine(record.installation) + QStringLiteral("\r\n");
    // The file is written whole, with mode 0644, its text encoded in the record's code page.
    writeWholeFile(path_, codePage_.encode(text.toStdU16String()), 0644);
}

}  // namespace zul
