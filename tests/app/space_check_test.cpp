// The room an update needs before anything is fetched: the download folder's and the
// installation's file systems, each with the reserve, their sum where both are one.
#include <gtest/gtest.h>

#include <map>

#include "space_check.h"

using namespace zul;

namespace {

// Sizes in the cases are whole mebibytes so the expected needs read as "N MiB plus the reserve".
constexpr uint64_t kMiB = 1024 * 1024;

// One scenario: what the probe reports for each folder, the download and unpack sizes handed to
// findSpaceShortage, and the shortage expected, with nullopt meaning none.
struct Case {
    const char* name;
    std::map<std::string, FolderSpace> disks;  // by folder; a folder not listed cannot be asked
    uint64_t download, unpack;
    std::optional<SpaceShortage> expected;
};

}  // namespace

TEST(SpaceCheck, EachFileSystemNeedsItsShareAndTheReserve) {
    const std::string update = "/shop/Update/", shop = "/shop/";
    // The first number of each FolderSpace is the device, and it alone decides whether the two
    // folders share a file system. The "one disk" cases give both folders 1, so 10 + 20 = 30 MiB
    // plus the reserve is checked against 25 MiB and reported at the download folder.
    const Case cases[] = {
        {"two disks with room",
         {{update, {1, 11 * kMiB}}, {shop, {2, 21 * kMiB}}},
         10 * kMiB,
         20 * kMiB,
         std::nullopt},
        {"the download folder short by the reserve",
         {{update, {1, 10 * kMiB}}, {shop, {2, 100 * kMiB}}},
         10 * kMiB,
         20 * kMiB,
         SpaceShortage{update, 10 * kMiB + kSpaceReserve, 10 * kMiB}},
        {"the installation short",
         {{update, {1, 100 * kMiB}}, {shop, {2, 5 * kMiB}}},
         10 * kMiB,
         20 * kMiB,
         SpaceShortage{shop, 20 * kMiB + kSpaceReserve, 5 * kMiB}},
        {"one disk needs the sum",
         {{update, {1, 25 * kMiB}}, {shop, {1, 25 * kMiB}}},
         10 * kMiB,
         20 * kMiB,
         SpaceShortage{update, 30 * kMiB + kSpaceReserve, 25 * kMiB}},
        {"one disk with room for the sum",
         {{update, {1, 32 * kMiB}}, {shop, {1, 32 * kMiB}}},
         10 * kMiB,
         20 * kMiB,
         std::nullopt},
        {"room that cannot be told is no shortage", {}, 10 * kMiB, 20 * kMiB, std::nullopt},
        {"only the installation told",
         {{shop, {2, kMiB}}},
         10 * kMiB,
         20 * kMiB,
         SpaceShortage{shop, 20 * kMiB + kSpaceReserve, kMiB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe answers from the case's map. A folder absent from it gives nullopt, which the
        // empty case shows counts as room and not as a shortage.
        const SpaceProbe probe = [&](const std::string& folder) -> std::optional<FolderSpace> {
            const auto found = c.disks.find(folder);
            if (found == c.disks.end()) return std::nullopt;
            return found->second;
        };
        const std::optional<SpaceShortage> shortage =
            findSpaceShortage({update, c.download, shop, c.unpack}, probe);
        // ASSERT and not EXPECT: a mismatch ends the whole test, so an empty expected value is
        // never dereferenced below.
        ASSERT_EQ(shortage.has_value(), c.expected.has_value());
        if (!shortage) continue;
        EXPECT_EQ(shortage->folder, c.expected->folder);
        EXPECT_EQ(shortage->needed, c.expected->needed);
        EXPECT_EQ(shortage->available, c.expected->available);
    }
}

// The room of a real folder, and of one not made yet (its parent's file system).
TEST(SpaceCheck, TheRoomOfAFolderNotMadeYetIsItsParents) {
    const std::optional<FolderSpace> root = freeSpaceOf("/");
    // This folder does not exist, so its room has to come from the nearest existing parent, here
    // the root; equal devices show that.
    const std::optional<FolderSpace> missing = freeSpaceOf("/zul-no-such-folder/Update/");
    ASSERT_TRUE(root.has_value());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->device, root->device);
}
