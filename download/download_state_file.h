#pragma once
// The state file of a paused download: a profile file with the section GLOBAL (Url,
// ContentLength, PartCount, and ETag and LastModified when the server gave them) and one section
// PART_<index> per part (StartOffset, EndOffset, DataCount, URL). Writing rewrites only these
// sections, in one replacement of the file, and keeps every other section (the completion mark,
// section Complete key Completed, lives beside them).
#include <stdexcept>
#include <string>
#include <vector>

#include "code_page.h"
#include "part_plan.h"

namespace zul {

// A download has at most this many parts; a state file with more is damaged.
constexpr int kMaxStateParts = 16;

struct DownloadState {
    std::u16string Url;
    int64_t ContentLength = 0;
    std::string ETag;  // validators of the server's file; empty when it gave none
    std::string LastModified;
    int PartCount = 0;
    std::vector<DownloadPart> Parts;  // in index order
};

// A state file that cannot be resumed from; the message says why.
class DownloadStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DownloadStateFile {
public:
    DownloadStateFile(std::string path, CodePage codePage);

    // Reads and parses the file once. Throws DownloadStateError when it cannot be read, is
    // larger than a state file can be, lacks GLOBAL, has no parts or more than kMaxStateParts,
    // part indexes that do not run 0..n-1, a part count that does not match, or ranges outside
    // the content length.
    DownloadState read() const;
    // With `markComplete`, the completion mark is written in the same replacement.
    void write(const DownloadState& state, bool markComplete = false);

private:
    std::string path_;
    CodePage codePage_;
};

}  // namespace zul
