#pragma once
// Where an installation's status record is kept. Its place is "Update/ZulUpdate.status"; when that
// cannot be written (a full disk, an Update folder that takes no new file) the record goes to
// "ZulUpdate.status" in the user's private folder (the runtime folder XDG_RUNTIME_DIR, else
// ~/.zulupdate), with the key Installation naming the updater's folder, so that the calling
// program still learns how the run ended. A later record written in its own place removes that
// fallback again; reading takes the fallback while it is the newer record of this installation.
#include <functional>
#include <optional>
#include <string>

#include "code_page.h"
#include "status_record.h"

namespace zul {

class StatusRecordStore {
public:
    // `updaterDirectory` ends in "/"; `fallbackFolder` gives the user's private folder and
    // throws when there is none that is safe.
    StatusRecordStore(std::string updaterDirectory, CodePage codePage,
                      std::function<std::string()> fallbackFolder);

    std::string primaryPath() const;
    // The fallback's path, "" when there is no safe private folder.
    std::string fallbackPath() const;

    // The newest record of this installation; nothing when there is none.
    std::optional<StatusRecord> read() const;
    // Writes the record in its place, else in the fallback; returns the path written. Throws
    // std::runtime_error naming both failures when neither can be written.
    std::string write(StatusRecord record) const;

private:
    std::optional<StatusRecord> readFallback() const;

    std::string updaterDirectory_;
    CodePage codePage_;
    std::function<std::string()> fallbackFolder_;
};

}  // namespace zul
