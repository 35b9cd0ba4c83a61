#pragma once
// How a download task begins: from the operator's resume option and what an earlier run left
// behind (the local file, the state file and its completion mark), whether the file is used as
// it is, continued, or fetched again. A plain function of those facts; the window removes files,
// opens the local file and starts the downloader as the answer says.
#include <string_view>

namespace zul {

// What a download fetches. The task's target folder tells which.
enum class DownloadKind {
    UpdatePackage,  // target folder empty: into the updater's Update folder
    NewUpdater,     // target folder "self": beside the running updater
    MigrationTool,  // any other target folder: into that folder's Update folder
};

DownloadKind downloadKindOf(std::u16string_view targetFolder);

// What the task finds before it starts anything.
struct DownloadFacts {
    bool resume = false;            // the operator's resume option is on
    bool localFilePresent = false;  // the local file exists
    bool markedComplete = false;    // the state file carries the completion mark
    bool stateFilePresent = false;  // the state file exists
};

enum class DownloadStart {
    AlreadyComplete,  // the local file is whole: straight to the follow-up, nothing fetched
    Resume,           // continue the download the state file describes
    Fresh,            // fetch the file from its first byte
    DiscardComplete,  // remove the whole local file and the state file, then fetch afresh
    DiscardPartial,   // remove the partial local file and the state file, then fetch afresh
};

struct DownloadDecision {
    DownloadStart start = DownloadStart::Fresh;
    // A started download shows its file name in the status bar and the stop button.
    bool showsRunningDownload = false;

    bool operator==(const DownloadDecision&) const = default;
};

DownloadDecision decideDownloadStart(const DownloadFacts& facts);

}  // namespace zul
