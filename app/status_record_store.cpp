/*
 * Decides where an installation's status record is read from and where it is written: its file in
 * the Update folder, or a copy in the user's private folder tagged with this installation's
 * folder. Each call builds a fresh StatusRecordFile and asks the fallbackFolder callback anew, so
 * no path or record is cached between calls. write falls back only when the own place throws, and
 * read returns the later of the two records.
 */
#include "status_record_store.h"

#include <filesystem>
#include <stdexcept>

namespace zul {

StatusRecordStore::StatusRecordStore(std::string updaterDirectory, CodePage codePage,
                                     std::function<std::string()> fallbackFolder)
    : updaterDirectory_(std::move(updaterDirectory)),
      codePage_(std::move(codePage)),
      fallbackFolder_(std::move(fallbackFolder)) {}

std::string StatusRecordStore::primaryPath() const {
    return updaterDirectory_ + "Update/" + kStatusRecordName;
}

std::string StatusRecordStore::fallbackPath() const {
    try {
        // A missing callback, or one that throws, gives "", which readFallback and write both
        // treat as no fallback.
        return fallbackFolder_ ? fallbackFolder_() + "/" + kStatusRecordName : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<StatusRecord> StatusRecordStore::readFallback() const {
    const std::string path = fallbackPath();
    if (path.empty()) return std::nullopt;
    std::optional<StatusRecord> record = StatusRecordFile(path, codePage_).read();
    const QString installation = QString::fromStdU16String(codePage_.decode(updaterDirectory_));
    // A record kept by another installation that shares the private folder is ignored.
    if (!record || record->installation != installation) return std::nullopt;
    return record;
}

std::optional<StatusRecord> StatusRecordStore::read() const {
    std::optional<StatusRecord> own = StatusRecordFile(primaryPath(), codePage_).read();
    std::optional<StatusRecord> kept = readFallback();
    // The fallback wins when there is no own record or the own End is unset or earlier; when both
    // End times are equal, the own record is kept.
    if (kept && (!own || !own->end.isValid() || own->end < kept->end)) return kept;
    return own;
}

std::string StatusRecordStore::write(StatusRecord record) const {
    record.installation.clear();
    std::string primaryError;
    try {
        StatusRecordFile(primaryPath(), codePage_).write(record);
        // The record is back in its place: a fallback of this installation is out of date.
        if (readFallback()) {
            std::error_code ignored;
            // The file is removed only when it belongs to this installation, and a failed removal
            // is ignored.
            std::filesystem::remove(fallbackPath(), ignored);
        }
        return primaryPath();
    } catch (const std::exception& error) {
        primaryError = error.what();
    }
    const std::string fallback = fallbackPath();
    if (fallback.empty())
        throw std::runtime_error(primaryError + "; no private folder for the record");
    record.installation = QString::fromStdU16String(codePage_.decode(updaterDirectory_));
    try {
        StatusRecordFile(fallback, codePage_).write(record);
    } catch (const std::exception& error) {
        throw std::runtime_error(primaryError + "; " + error.what());
    }
    return fallback;
}

}  // namespace zul
