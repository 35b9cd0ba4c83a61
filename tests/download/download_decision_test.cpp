#include "download_decision.h"

#include <gtest/gtest.h>

namespace zul {
namespace {

using enum DownloadStart;

struct DecisionRow {
    bool resume, local, complete, state;
    DownloadStart start;
    bool showsRunning;
};

// Every combination of the four facts. A completion mark without a state file cannot be read
// from disk, but a state file removed between the read and the test gives it, so it is listed.
const DecisionRow kRows[] = {
    // resume  local  complete state   start            shows running
    {true, true, true, true, AlreadyComplete, false},
    {true, true, false, true, Resume, true},
    {true, true, true, false, Fresh, true},
    {true, true, false, false, Fresh, true},
    {true, false, true, true, Fresh, true},
    {true, false, false, true, Fresh, true},
    {true, false, true, false, Fresh, true},
    {true, false, false, false, Fresh, true},
    {false, true, true, true, DiscardComplete, false},
    {false, true, true, false, DiscardComplete, false},
    {false, true, false, true, DiscardPartial, false},
    {false, true, false, false, DiscardPartial, false},
    {false, false, true, true, Fresh, false},
    {false, false, false, true, Fresh, false},
    {false, false, true, false, Fresh, false},
    {false, false, false, false, Fresh, false},
};

TEST(DownloadDecision, EveryCombinationOfTheFacts) {
    for (const DecisionRow& row : kRows) {
        const DownloadFacts facts{row.resume, row.local, row.complete, row.state};
        const DownloadDecision expected{row.start, row.showsRunning};
        EXPECT_EQ(decideDownloadStart(facts), expected)
            << "resume " << row.resume << ", local " << row.local << ", complete " << row.complete
            << ", state " << row.state;
    }
}

TEST(DownloadDecision, KindFollowsTheTargetFolder) {
    EXPECT_EQ(downloadKindOf(u""), DownloadKind::UpdatePackage);
    EXPECT_EQ(downloadKindOf(u"self"), DownloadKind::NewUpdater);
    EXPECT_EQ(downloadKindOf(u"/opt/flyway/"), DownloadKind::MigrationTool);
    // Only the exact word names the updater: a folder called "Self" is a migration tool folder.
    EXPECT_EQ(downloadKindOf(u"Self"), DownloadKind::MigrationTool);
}

}  // namespace
}  // namespace zul
