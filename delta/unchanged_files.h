#pragma once
// The installed files that a rebuild found to hold exactly their entries' data. The unpacking of
// that package leaves such a file in place instead of writing the same bytes again and flushing
// them: on a large installation that is most of the update's work. A file stays only while it
// is still the very file that was read (same file, size, times: nothing wrote to it since),
// already has the permission bits and the owner and group the unpacking would give it (the
// updater's user; its group, or the folder's for a set-group-ID folder), and has the size and
// CRC-32 the archive records for the entry that replaces it (so that a manifest whose names do
// not match its package cannot leave a file that should change); otherwise it is unpacked as
// usual. A file left in place keeps its modification time.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "file_identity.h"
#include "package_rebuild.h"

namespace zul {

class UnchangedFiles {
public:
    // The files found while `package` was rebuilt; without arguments, none.
    void reset(std::string package = {}, const std::vector<UnchangedFile>& files = {});

    // What the archive says of the entry that would replace a file; nothing: not known.
    struct Entry {
        uint64_t size = 0;
        std::optional<uint32_t> crc32;
        std::optional<uint32_t> permissions;
    };

    // True when the entry of `package` that would replace `path` changes nothing there.
    bool canStay(const std::string& package, const std::string& path, const Entry& entry) const;
    // True when the rebuild of `package` found `path` holding its entry's data and nothing has
    // changed it since (whatever the entry's permission bits).
    bool foundUnchanged(const std::string& package, const std::string& path) const;
    // Bytes of the files found for `package`: what its unpacking need not write again.
    uint64_t bytesOf(const std::string& package) const;

private:
    std::string package_;
    std::map<std::string, UnchangedFile> files_;
};

}  // namespace zul
