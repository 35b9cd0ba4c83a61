#pragma once
// The state file of a paused download: a profile file with the section GLOBAL (Url,
// ContentLength, PartCount) and one section PART_<index> per part (StartOffset, EndOffset,
// DataCount, URL). Writing rewrites only these sections, in one replacement of the file, and
// keeps every other section (the completion mark lives beside them).
#include <stdexcept>
#include <string>
#include <vector>

#include "code_page.h"
#include "part_plan.h"

namespace zul {

struct DownloadState {
    std::u16string Url;
    int64_t ContentLength = 0;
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

    // Throws DownloadStateError when the file lacks GLOBAL, has no parts, part indexes that do
    // not run 0..n-1, a part count that does not match, or ranges outside the content length.
    DownloadState read() const;
    void write(const DownloadState& state);

private:
    std::string path_;
    CodePage codePage_;
};

}  // namespace zul
