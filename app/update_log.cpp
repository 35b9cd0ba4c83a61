#include "update_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "whole_file.h"

// Each line is written with one write() on a file opened for appending, so every line logged
// so far is in the file even when the process is ended the next moment. The file stays open
// between lines (an extraction logs a line per file) for as long as it is the file at today's
// path: one removed, replaced or renamed meanwhile is opened anew, a link in its place refused.

namespace zul {

QString trimControl(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && text.at(start).unicode() <= 32) ++start;
    while (end > start && text.at(end - 1).unicode() <= 32) --end;
    return text.mid(start, end - start);
}

UpdateLog::UpdateLog(std::string updaterDirectory, CodePage codePage, RegionalSettings regional,
                     Clock clock)
    : updaterDirectory_(std::move(updaterDirectory)),
      codePage_(std::move(codePage)),
      regional_(std::move(regional)),
      clock_(std::move(clock)) {}

std::optional<QString> UpdateLog::memoLine(const QString& text) const {
    return memoLine(text, clock_());
}

std::optional<QString> UpdateLog::memoLine(const QString& text, const QDateTime& when) const {
    if (trimControl(text).isEmpty()) return std::nullopt;
    return regional_.dateTime(when) + QStringLiteral("  ") + text;
}

std::string UpdateLog::updateDirectory() const {
    std::string dir = updaterDirectory_ + "Update/";
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
        std::filesystem::create_directories(dir, error);
        if (error) throw LogFileError("Cannot create folder " + dir + ": " + error.message());
    }
    return dir;
}

std::string UpdateLog::todaysFile() const {
    return fileOf(clock_().date());
}

std::string UpdateLog::fileOf(QDate date) const {
    if (date != pathDate_ || path_.empty()) {
        QString name = QStringLiteral("ZulUpdate") + regional_.shortDate(date.startOfDay()) +
                       QStringLiteral(".Log");
        name.remove(QLatin1Char('/'));
        path_ = updateDirectory() + name.toStdString();
        pathDate_ = date;
    }
    return path_;
}

bool UpdateLog::openFileIsAt(const std::string& path) const {
    if (!file_.valid() || path != openPath_) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == fileDevice_ && st.st_ino == fileInode_;
}

void UpdateLog::openFile(const std::string& path) const {
    file_.reset();
    int fd;
    try {
        fd = openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0 && errno == ENOENT) {  // the Update folder was removed meanwhile
            updateDirectory();
            fd = openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
        }
    } catch (const LinkRefusedError& error) {
        throw LogFileError(std::string("I/O error writing ") + error.what());
    }
    if (fd < 0) throw LogFileError("I/O error writing " + path + ": " + std::strerror(errno));
    file_.reset(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        file_.reset();
        throw LogFileError("I/O error writing " + path + ": " + std::strerror(error));
    }
    fileDevice_ = st.st_dev;
    fileInode_ = st.st_ino;
    openPath_ = path;
}

void UpdateLog::saveLine(const QString& line) const {
    saveLine(line, clock_().date());
}

void UpdateLog::saveLine(const QString& line, QDate day) const {
    const std::string path = fileOf(day);
    const std::string bytes = codePage_.encode(line.toStdU16String()) + "\r\n";
    if (!openFileIsAt(path)) openFile(path);
    if (!writeAllBytes(file_.get(), bytes)) {
        const int error = errno;
        file_.reset();
        throw LogFileError("I/O error writing " + path + ": " + std::strerror(error));
    }
}

}  // namespace zul
