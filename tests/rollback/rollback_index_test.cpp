// The rollback index: what is written reads back the same, and an index that is cut short or
// broken is never taken for a set.
#include <gtest/gtest.h>

#include "rollback_index.h"

using namespace zul;

namespace {

const std::string kDigest(64, 'b');

// Fields are the version before, the version after and the entries. Each entry holds a change, a
// path, a size and a digest, and a removed entry has no digest. The tab inside bin/app checks that
// a path holding a tab reads back whole.
RollbackIndex sample() {
    return {"1.2.3.4",
            "1.2.3.5",
            {{RollbackChange::Replaced, "bin/app\twith tab", 10, kDigest},
             {RollbackChange::Removed, "old.dll", 0, {}},
             {RollbackChange::Added, "new/file.txt", 0, kDigest}}};
}

}  // namespace

TEST(RollbackIndex, WhatIsWrittenReadsBackTheSame) {
    RollbackIndex withoutBefore = sample();
    withoutBefore.versionBefore.reset();
    for (const RollbackIndex& index : {sample(), withoutBefore}) {
        SCOPED_TRACE(writeRollbackIndex(index));
        EXPECT_EQ(parseRollbackIndex(writeRollbackIndex(index)), index);
    }
}

// An index must close with an end line and nothing after it, so text cut anywhere is refused. In
// the cases an entry line gives the kind, then size and digest for added or replaced, then the
// path last. The cases mark a missing before-version with -.
TEST(RollbackIndex, MalformedIndexesAreRefused) {
    const std::string head = "ZulUpdate-Rollback\t1\nbefore\t1.0.0.0\nafter\t1.0.0.1\n";
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut before its end", head},
        {"cut in a line", head + "removed\ta"},
        {"another format", "ZulUpdate-Rollback\t2\nbefore\t-\nafter\t1.0.0.1\nend\n"},
        {"no after", "ZulUpdate-Rollback\t1\nbefore\t-\nend\n"},
        {"repeated before", head + "before\t1.0.0.0\nend\n"},
        {"bad version", "ZulUpdate-Rollback\t1\nbefore\t1.0\nafter\t1.0.0.1\nend\n"},
        {"unknown line", head + "moved\ta\nend\n"},
        {"bad size", head + "added\t-1\t" + kDigest + "\ta\nend\n"},
        {"bad digest", head + "added\t1\t" + std::string(64, 'G') + "\ta\nend\n"},
        {"missing digest", head + "replaced\t1\tname\nend\n"},
        {"path leaving the folder", head + "removed\t../etc/passwd\nend\n"},
        {"absolute path", head + "removed\t/etc/passwd\nend\n"},
        {"empty name", head + "removed\ta//b\nend\n"},
        {"text after the end", head + "end\nremoved\ta\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(parseRollbackIndex(c.text), RollbackIndexError);
    }
}

// The writer refuses a path it could not read back: one with a newline, one that climbs, an empty
// one, or one with a . segment.
TEST(RollbackIndex, PathsThatCannotBeWrittenAreRefused) {
    for (const char* path : {"a\nb", "../a", "", "a/./b"}) {
        RollbackIndex index = sample();
        index.entries.push_back({RollbackChange::Removed, path, 0, {}});
        EXPECT_THROW(writeRollbackIndex(index), RollbackIndexError) << path;
    }
}
