#pragma once
// The update log's text and file side: the memo line of a logged text, and the daily log file
// in the Update folder (one write per line, in the ANSI code page).
#include <sys/types.h>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "code_page.h"
#include "regional_settings.h"
#include "unique_fd.h"

namespace zul {

// Raised when a log line cannot be written to the log file; the message names the file.
class LogFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UpdateLog {
public:
    using Clock = std::function<QDateTime()>;

    UpdateLog(std::string updaterDirectory, CodePage codePage, RegionalSettings regional,
              Clock clock = &QDateTime::currentDateTime);

    // The memo line of a text: time stamp, two blanks, the text as given. Nothing for a text
    // that is empty once blanks and control characters are trimmed.
    std::optional<QString> memoLine(const QString& text) const;
    // The same at the time `when` (one reading of the clock serves a line's memo text and file).
    std::optional<QString> memoLine(const QString& text, const QDateTime& when) const;
    QDateTime now() const { return clock_(); }

    // Appends one line to today's log file. Throws LogFileError.
    void saveLine(const QString& line) const;
    // Appends one line to the log file of `day`. Throws LogFileError.
    void saveLine(const QString& line, QDate day) const;

    // The updater's directory + "Update/", created with missing parents first.
    std::string updateDirectory() const;
    // Path of today's log file ("/" of the date text removed from the name).
    std::string todaysFile() const;
    // Path of the log file of `date`; the Update folder is made when the date is new.
    std::string fileOf(QDate date) const;

    const RegionalSettings& regional() const { return regional_; }

private:
    std::string updaterDirectory_;
    CodePage codePage_;
    RegionalSettings regional_;
    Clock clock_;
    // Today's file, kept open between lines while it is still the file at its path.
    mutable QDate pathDate_;
    mutable std::string path_;
    mutable std::string openPath_;
    mutable UniqueFd file_;
    mutable dev_t fileDevice_ = 0;
    mutable ino_t fileInode_ = 0;
    bool openFileIsAt(const std::string& path) const;
    void openFile(const std::string& path) const;
};

// Trims leading and trailing characters with codes up to 32, as the log and the command line do.
QString trimControl(const QString& text);

}  // namespace zul
