#pragma once
// The status record "Update/ZulUpdate.status": how the last run of the updater ended, for the
// application that starts it. An INI file in the ANSI code page, written whole (a temporary file
// renamed over the old one), section [Status]:
//
//   Version        target version of the run          SmallVersion  its small version ("" main)
//   Result         the result class (resultName)       ExitCode      the process exit code
//   LastLine       the last log line of a failure, or of the run
//   Start, End     local times "yyyy-MM-dd HH:mm:ss"
//   FailuresInRow  failed runs in a row for this target (0 after a finished one)
//   NextTry        before this time an automatic run of the target is deferred ("" = no wait)
//   Installation   only in a record kept outside the installation (status_record_store.h): the
//                  updater's folder it tells about
#include <QDateTime>
#include <QString>
#include <optional>
#include <string>

#include "code_page.h"
#include "run_outcome.h"

namespace zul {

struct StatusRecord {
    QString version;
    QString smallVersion;
    QString result;
    int exitCode = 0;
    QString lastLine;
    QDateTime start;
    QDateTime end;
    int failuresInRow = 0;
    std::optional<QDateTime> nextTry;
    QString installation;  // written only when not empty
};

// One run as it ended.
struct RunSummary {
    QString version;
    QString smallVersion;
    RunResult result = RunResult::Interrupted;
    QString lastLine;
    QDateTime start;
    QDateTime end;
};

// The record after `run`, given the record before it (when there was one) and a jitter of 0 to 1
// for the back-off. A failure adds one to the failures of the same target (a new target starts
// at one) and sets NextTry; a finished run clears them; a deferral, a second updater and a bad
// command line keep the target, the count and NextTry of the record before.
StatusRecord nextStatusRecord(const std::optional<StatusRecord>& previous, const RunSummary& run,
                              double jitter);

// True when an automatic run for this target must wait: the record names the same target, has
// failures in a row and a NextTry still to come, but no further than the longest back-off (a
// NextTry beyond it counts as now, so that no record can defer a shop for ever).
bool runDeferred(const std::optional<StatusRecord>& record, const QString& version,
                 const QString& smallVersion, const QDateTime& now);
bool nextTryBeyondBackoff(const StatusRecord& record, const QDateTime& now);

class StatusRecordFile {
public:
    StatusRecordFile(std::string path, CodePage codePage)
        : path_(std::move(path)), codePage_(std::move(codePage)) {}

    const std::string& path() const { return path_; }
    // Nothing when there is no record, or none that can be read (not a regular file, larger than
    // a record can be, unreadable); the end of the run writes a new one over it.
    std::optional<StatusRecord> read() const;
    // Throws std::system_error naming the file when it cannot be written.
    void write(const StatusRecord& record) const;

private:
    std::string path_;
    CodePage codePage_;
};

// The file name below the updater's "Update/" folder.
inline constexpr char kStatusRecordName[] = "ZulUpdate.status";

}  // namespace zul
