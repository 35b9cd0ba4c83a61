#include "download_decision.h"

namespace zul {

DownloadKind downloadKindOf(std::u16string_view targetFolder) {
    if (targetFolder.empty()) return DownloadKind::UpdatePackage;
    if (targetFolder == u"self") return DownloadKind::NewUpdater;
    return DownloadKind::MigrationTool;
}

// With resume on, a local file is used as it is when the state file marks it complete and is
// continued when the state file describes its parts; without a state file it cannot be trusted
// and is fetched again. With resume off, a local file and its state file always go first.
DownloadDecision decideDownloadStart(const DownloadFacts& facts) {
    if (facts.resume) {
        if (facts.localFilePresent && facts.stateFilePresent) {
            if (facts.markedComplete) return {DownloadStart::AlreadyComplete, false};
            return {DownloadStart::Resume, true};
        }
        return {DownloadStart::Fresh, true};
    }
    if (!facts.localFilePresent) return {DownloadStart::Fresh, false};
    return {facts.markedComplete ? DownloadStart::DiscardComplete : DownloadStart::DiscardPartial,
            false};
}

}  // namespace zul
