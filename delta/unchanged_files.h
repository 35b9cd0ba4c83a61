#pragma once
// The installed files that a rebuild found to hold exactly their entries' data. The unpacking of
// that package leaves such a file in place instead of writing the same bytes again and flushing
// them: on a large installation that is most of the update's work. A file stays only while it
// is still the very file that was read (same file, size, times: nothing wrote to it since) and
// already has the permission bits the unpacking would give it; otherwise it is unpacked as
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

    // True when an entry of `package` that would replace `path` with a file of `permissions`
    // (nothing: not known) changes nothing there.
    bool canStay(const std::string& package, const std::string& path,
                 std::optional<uint32_t> permissions) const;

private:
    std::string package_;
    std::map<std::string, FileIdentity> files_;
};

}  // namespace zul
