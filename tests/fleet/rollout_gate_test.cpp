// Which shops a staged rollout lets in, and the records a shop keeps so that an older record
// served again cannot undo a newer one.
#include <gtest/gtest.h>

#include <filesystem>

#include "kept_rollouts.h"
#include "rollout_gate.h"
#include "shop_id.h"
#include "temp_dir.h"

using namespace zul;
using namespace zul::test;

// Runs 10 000 fresh identities through rolloutBucket. It checks that the same id and version
// always give the same bucket, that every bucket holds between 55 and 150 of them, and that a new
// version draws the buckets anew.
TEST(RolloutBucket, IsStablePerVersionSpreadEvenlyAndDrawnAnewForEveryVersion) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(rolloutBucket(id, "1.0.0.2"), rolloutBucket(id, "1.0.0.2"));
    // 10 000 identities: every bucket holds about 100 of them, and a 25 % record lets in about a
    // quarter; for the next version about three quarters of a bucket's shops land elsewhere.
    std::vector<int> counts(kRolloutBuckets, 0);
    int admitted = 0;
    int moved = 0;
    for (int i = 0; i < 10000; ++i) {
        const std::string shop = newShopId();
        const int bucket = rolloutBucket(shop, "1.0.0.2");
        ASSERT_GE(bucket, 0);
        ASSERT_LT(bucket, kRolloutBuckets);
        ++counts[static_cast<size_t>(bucket)];
        // A share of 25 admits buckets 0 to 24, as the next test shows, so about 2500 of the 10
        // 000 should get in; the ±250 band allows for chance.
        if (rolloutAdmits(25, bucket)) ++admitted;
        if (rolloutBucket(shop, "1.0.0.3") != bucket) ++moved;
    }
    for (int bucket = 0; bucket < kRolloutBuckets; ++bucket) {
        EXPECT_GT(counts[static_cast<size_t>(bucket)], 55) << bucket;
        EXPECT_LT(counts[static_cast<size_t>(bucket)], 150) << bucket;
    }
    EXPECT_NEAR(admitted, 2500, 250);
    EXPECT_GT(moved, 9700);
}

// The table shows admission as bucket < percent: 25 admits bucket 24 but not 25, 0 admits nothing,
// and 100 admits 99. A shop with no bucket gets in only at 100.
TEST(RolloutBucket, AShareLetsInTheBucketsBelowItAndAShopWithoutIdentityOnlyAtTheWhole) {
    const struct {
        int percent;
        std::optional<int> bucket;
        bool admitted;
    } cases[] = {{25, 24, true},
                 {25, 25, false},
                 {0, 0, false},
                 {100, 99, true},
                 {99, 99, false},
                 {1, 0, true},
                 {25, std::nullopt, false},
                 {100, std::nullopt, true}};
    for (const auto& c : cases)
        EXPECT_EQ(rolloutAdmits(c.percent, c.bucket), c.admitted)
            << c.percent << "% bucket " << c.bucket.value_or(-1);
}

// chooseRollout compares a served record with the kept one by serial, the third field. A larger
// serial replaces the kept record and asks for it to be kept. A smaller serial, or the same serial
// with other contents, is flagged older and leaves the kept record in force. Nothing served keeps
// the kept record without either flag.
TEST(KeptRollouts, ANewerServedRecordCountsAnOlderOneOrNoneLeavesTheKeptOne) {
    const RolloutRecord kept{"1.0.0.2/client.rar", 0, 20};
    const RolloutRecord older{"1.0.0.2/client.rar", 100, 10};
    const RolloutRecord sameSerialOther{"1.0.0.2/client.rar", 100, 20};
    const RolloutRecord newer{"1.0.0.2/client.rar", 50, 21};
    const struct {
        const char* why;
        std::optional<RolloutRecord> served, kept, counts;
        bool keep, older;
    } cases[] = {
        {"nothing anywhere: open", std::nullopt, std::nullopt, std::nullopt, false, false},
        {"first record", older, std::nullopt, older, true, false},
        {"a replayed older record", older, kept, kept, false, true},
        {"another record under the same serial", sameSerialOther, kept, kept, false, true},
        {"the kept record served again", kept, kept, kept, false, false},
        {"a newer record", newer, kept, newer, true, false},
        {"the server has none any more", std::nullopt, kept, kept, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const RolloutChoice choice = chooseRollout(c.served, c.kept);
        EXPECT_EQ(choice.record, c.counts);
        EXPECT_EQ(choice.servedIsNewer, c.keep);
        EXPECT_EQ(choice.servedIsOlder, c.older);
    }
}

TEST(KeptRollouts, AreWrittenWholeReadBackBoundedAndAGarbledFileIsRefused) {
    TempDir dir;
    const std::string file = dir.file("ZulUpdate.rollout");
    EXPECT_TRUE(readKeptRollouts(file).empty());
    std::vector<RolloutRecord> records;
    // Each serial from 1 to kMaxKeptRollouts + 3 gets its own path, so the cap must drop the three
    // oldest, the paths ending .1, .2 and .3.
    for (uint64_t i = 1; i <= kMaxKeptRollouts + 3; ++i)
        records = withKeptRollout(records, {"1.0.0." + std::to_string(i) + "/client.rar", 25, i});
    // The same path again replaces its record and becomes the newest.
    records = withKeptRollout(records, {"1.0.0.10/client.rar", 0, 99});
    writeKeptRollouts(file, records);
    const std::vector<RolloutRecord> read = readKeptRollouts(file);
    ASSERT_EQ(read.size(), kMaxKeptRollouts);
    EXPECT_EQ(read, records);
    EXPECT_EQ(read.back(), (RolloutRecord{"1.0.0.10/client.rar", 0, 99}));
    EXPECT_FALSE(keptRolloutFor(read, "1.0.0.3/client.rar"));  // the oldest were dropped
    EXPECT_EQ(keptRolloutFor(read, "1.0.0.35/client.rar")->serial, 35u);
    EXPECT_EQ(std::count_if(read.begin(), read.end(),
                            [](const RolloutRecord& r) { return r.path == "1.0.0.10/client.rar"; }),
              1);

    // Each garbled text breaks one rule: no header, a record of two fields, a share of 125, a path
    // with "..", and 70 KiB past any size bound. Each one must throw RolloutRecordError rather
    // than yield part of a list.
    const std::string header = "ZulUpdate-Kept-Rollouts\t1\n";
    for (const std::string& garbled :
         {std::string("1.0.0.2/client.rar\t25\t3\n"), header + "1.0.0.2/client.rar\t25\n",
          header + "1.0.0.2/client.rar\t125\t3\n", header + "../x\t25\t3\n",
          header + std::string(70 * 1024, 'a')}) {
        writeFile(file, garbled);
        EXPECT_THROW(readKeptRollouts(file), RolloutRecordError) << garbled.substr(0, 60);
    }
    std::filesystem::remove(file);
    // A directory in place of the file is refused with RolloutRecordError, whereas a missing file
    // earlier read as an empty list.
    std::filesystem::create_directory(file);
    EXPECT_THROW(readKeptRollouts(file), RolloutRecordError);
}
