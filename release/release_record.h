#pragma once
// The release record published beside a file of the update tree ("<file>.release", signed as
// "<file>.release.sig"): what the file is, so that a signature over the record says which
// address, version and bytes it vouches for. A text of UTF-8 lines (LF or CRLF), fields
// separated by one tab:
//
//   ZulUpdate-Release       1
//   path                    1.2.3.4/client.rar   the file's path in the tree
//   version                 1.2.3.4              its version (none for the migration tool)
//   size                    <bytes>
//   sha256                  <64 lower-case hex digits>
//   installable-over-newer  yes                  (optional) the vendor allows installing this
//                                                version where a newer one is installed
//
// Each known line at most once; lines of another kind are ignored, so later versions can add
// some. A format number with another first digit is not read.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zul {

constexpr char kReleaseSuffix[] = ".release";
// A record is a few hundred bytes; an answer larger than this is no record.
constexpr size_t kMaxReleaseRecordBytes = 4096;

struct ReleaseRecord {
    std::string path;
    std::optional<std::string> version;
    uint64_t size = 0;
    std::string sha256;
    bool installableOverNewer = false;

    bool operator==(const ReleaseRecord&) const = default;
};

class ReleaseRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string writeReleaseRecord(const ReleaseRecord& record);

// Throws ReleaseRecordError naming the fault: another format, a missing or repeated line, a path
// that is not a plain relative path of the tree, a version that is no version, a bad size or
// digest.
ReleaseRecord parseReleaseRecord(std::string_view text);

// A path as the tree holds files: relative, "/" between names, no empty, "." or ".." name, no
// control characters or backslashes.
bool isTreePath(std::string_view path);

}  // namespace zul
