#include "update_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "whole_file.h"

// Each line is written with one write() on a file opened for appending and closed at once, so
// every line logged so far is in the file even when the process is ended the next moment.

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
    if (trimControl(text).isEmpty()) return std::nullopt;
    return regional_.dateTime(clock_()) + QStringLiteral("  ") + text;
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
    QString name =
        QStringLiteral("ZulUpdate") + regional_.shortDate(clock_()) + QStringLiteral(".Log");
    name.remove(QLatin1Char('/'));
    return updateDirectory() + name.toStdString();
}

void UpdateLog::saveLine(const QString& line) const {
    const std::string path = todaysFile();
    const std::string bytes = codePage_.encode(line.toStdU16String()) + "\r\n";
    int fd;
    try {
        fd = openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    } catch (const LinkRefusedError& error) {
        throw LogFileError(std::string("I/O error writing ") + error.what());
    }
    if (fd < 0) throw LogFileError("I/O error writing " + path + ": " + std::strerror(errno));
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && !error) error = errno;
    if (error) throw LogFileError("I/O error writing " + path + ": " + std::strerror(error));
}

}  // namespace zul
