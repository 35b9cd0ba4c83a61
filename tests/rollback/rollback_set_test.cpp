// The rollback set against real folders: the update's replaced and removed files are kept with no
// copy, the restore puts the installation back byte for byte with its version record, the shop's
// own changes survive it, the size bound keeps nothing, and a restore or a set-making killed at
// any point ends whole after the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "installed_version.h"
#include "rollback_restore.h"
#include "rollback_set.h"
#include "temp_dir.h"

using namespace zul;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Before the update: two files the update changes, one it drops, one it leaves byte-identical, and
// the shop's own file, which the package does not name.
const Files kBefore = {{"app.bin", "old app"}, {"lib/core.so", "old core"},
                       {"dropped.dll", "dropped"}, {"lib/same.txt", "same"},
                       {"shop.cfg", "shop's own file"}};
// After the update: the changed files hold new bytes, dropped.dll is gone, added/new.txt is new,
// and the other two are unchanged.
const Files kAfter = {{"app.bin", "new app, longer"}, {"lib/core.so", "new core"},
                      {"lib/same.txt", "same"}, {"added/new.txt", "added"},
                      {"shop.cfg", "shop's own file"}};
// The package names lib/same.txt although its bytes do not change, and it names the folder added
// as well as the file inside it.
const std::vector<std::string> kPackage = {"app.bin", "lib/core.so", "lib/same.txt",
                                           "added/new.txt", "added"};

// Paths are joined by concatenation, so dir must end with a separator; parent folders are made
// first.
void writeTree(const std::string& dir, const Files& files) {
    for (const auto& [path, bytes] : files) {
        fs::create_directories(fs::path(dir + path).parent_path());
        writeFile(dir + path, bytes);
    }
}

// Every regular file below `dir`, Update/ left out.
Files treeOf(const std::string& dir) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string path = fs::relative(entry.path(), dir).string();
        // Skips every top-level name starting with Update and the version record, so comparisons
        // cover only installed files; the version is checked on its own through installed().
        if (path.starts_with("Update") || !entry.is_regular_file() ||
            path == kInstalledVersionFile)
            continue;
        files[path] = readFile(entry.path().string());
    }
    return files;
}

// What a placement does: new files renamed over the installed ones, dropped ones unlinked.
void placeUpdate(const std::string& dir) {
    // Each changed file is written under a .tmp name and renamed over the installed one, so the
    // old file is replaced rather than rewritten. A link kept to the old file therefore still sees
    // the old bytes.
    for (const auto& [path, bytes] : kAfter) {
        if (kBefore.count(path) && kBefore.at(path) == bytes) continue;  // left in place
        fs::create_directories(fs::path(dir + path).parent_path());
        writeFile(dir + path + ".tmp", bytes);
        fs::rename(dir + path + ".tmp", dir + path);
    }
    // Unlinking dropped.dll is the change the set records as Removed.
    fs::remove(dir + "dropped.dll");
}

// An installation at 1.0.0.0 updated to 1.0.0.1 with its set kept.
void updateWithSet(const std::string& dir) {
    fs::create_directories(dir + "Update");
    writeTree(dir, kBefore);
    writeInstalledVersion(dir + kInstalledVersionFile, "1.0.0.0");
    RollbackSetMaker maker(dir);
    // 1 << 20 is 1048576 bytes, far above the few dozen bytes kept here.
    ASSERT_EQ(maker.start(kPackage, {"dropped.dll"}, 1 << 20), RollbackSetMaker::Start::Kept);
    placeUpdate(dir);
    writeInstalledVersion(dir + kInstalledVersionFile, "1.0.0.1");
    ASSERT_TRUE(maker.complete("1.0.0.0", "1.0.0.1")) << maker.failure();
}

// Empty when the record is missing or does not read as a version.
std::optional<std::string> installed(const std::string& dir) {
    return readInstalledVersion(dir + kInstalledVersionFile);
}

}  // namespace

TEST(RollbackSet, RecordsWhatTheUpdateChangedAndRestoresItExactly) {
    TempDir temp;
    const std::string dir = temp.dir();
    updateWithSet(dir);
    ASSERT_EQ(treeOf(dir), kAfter);
    const std::optional<RollbackIndex> index = readRollbackSet(dir);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->versionBefore, "1.0.0.0");
    EXPECT_EQ(index->versionAfter, "1.0.0.1");
    std::map<std::string, RollbackChange> changes;
    for (const RollbackEntry& entry : index->entries) changes[entry.path] = entry.change;
    const std::map<std::string, RollbackChange> expected = {
        {"app.bin", RollbackChange::Replaced},   {"lib/core.so", RollbackChange::Replaced},
        {"lib/same.txt", RollbackChange::Replaced}, {"added/new.txt", RollbackChange::Added},
        {"dropped.dll", RollbackChange::Removed}};
    EXPECT_EQ(changes, expected);  // the folder entry "added" is no file to remove

    const RollbackRestore restore = restoreRollbackSet(dir, installed(dir));
    ASSERT_EQ(restore.outcome, RollbackRestore::Outcome::Restored) << restore.failure;
    EXPECT_EQ(treeOf(dir), kBefore);
    EXPECT_EQ(installed(dir), "1.0.0.0");
    // One removal, added/new.txt, and four restores: app.bin, lib/core.so, lib/same.txt and
    // dropped.dll.
    EXPECT_EQ(restore.removedFiles, 1);
    EXPECT_EQ(restore.restoredFiles, 4);
    EXPECT_TRUE(restore.keptChanged.empty());
    // A finished restore removes the set folder, which is why the second call finds NoSet.
    EXPECT_FALSE(fs::exists(dir + kRollbackSetFolder));
    // Once used, there is nothing more to restore.
    EXPECT_EQ(restoreRollbackSet(dir, installed(dir)).outcome, RollbackRestore::Outcome::NoSet);
}

TEST(RollbackSet, AFirstUpdateWithoutVersionRecordRemovesTheRecordOnRestore) {
    TempDir temp;
    const std::string dir = temp.dir();
    fs::create_directories(dir + "Update");
    writeTree(dir, kBefore);
    RollbackSetMaker maker(dir);
    ASSERT_EQ(maker.start(kPackage, {"dropped.dll"}, 1 << 20), RollbackSetMaker::Start::Kept);
    placeUpdate(dir);
    writeInstalledVersion(dir + kInstalledVersionFile, "1.0.0.1");
    // With no version before the update, complete() gets none, and the restore then deletes the
    // version record instead of writing one.
    ASSERT_TRUE(maker.complete(std::nullopt, "1.0.0.1"));
    ASSERT_EQ(restoreRollbackSet(dir, installed(dir)).outcome,
              RollbackRestore::Outcome::Restored);
    EXPECT_FALSE(fs::exists(dir + kInstalledVersionFile));
    EXPECT_EQ(treeOf(dir), kBefore);
}

TEST(RollbackSet, FilesTheShopChangedAfterTheUpdateStayAsTheyAre) {
    TempDir temp;
    const std::string dir = temp.dir();
    updateWithSet(dir);
    // Each of these three differs from what the update left, so the restore keeps it and lists it
    // in keptChanged. dropped.dll counts although the update had removed it, while the untouched
    // lib/core.so still goes back to its old bytes.
    writeFile(dir + "app.bin", "edited by the shop");
    writeFile(dir + "added/new.txt", "edited too");
    writeFile(dir + "dropped.dll", "the shop's new file");
    const RollbackRestore restore = restoreRollbackSet(dir, installed(dir));
    ASSERT_EQ(restore.outcome, RollbackRestore::Outcome::Restored);
    EXPECT_EQ(restore.keptChanged,
              (std::vector<std::string>{"app.bin", "added/new.txt", "dropped.dll"}));
    EXPECT_EQ(readFile(dir + "app.bin"), "edited by the shop");
    EXPECT_EQ(readFile(dir + "added/new.txt"), "edited too");
    EXPECT_EQ(readFile(dir + "dropped.dll"), "the shop's new file");
    EXPECT_EQ(readFile(dir + "lib/core.so"), "old core");
}

TEST(RollbackSet, ASetMissingAKeptFileChangesNothing) {
    TempDir temp;
    const std::string dir = temp.dir();
    updateWithSet(dir);
    fs::remove(dir + kRollbackSetFolder + "/files/lib/core.so");
    const RollbackRestore restore = restoreRollbackSet(dir, installed(dir));
    EXPECT_EQ(restore.outcome, RollbackRestore::Outcome::Failed);
    EXPECT_EQ(restore.failure, "lib/core.so");
    EXPECT_EQ(treeOf(dir), kAfter);
    EXPECT_EQ(installed(dir), "1.0.0.1");
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".zul-"), std::string::npos)
            << entry.path();
}

TEST(RollbackSet, ASetOfAnotherVersionIsNotRestored) {
    TempDir temp;
    const std::string dir = temp.dir();
    updateWithSet(dir);
    EXPECT_EQ(restoreRollbackSet(dir, std::string("1.0.0.2")).outcome,
              RollbackRestore::Outcome::OtherVersion);
    EXPECT_EQ(treeOf(dir), kAfter);
}

TEST(RollbackSet, TheSizeBoundKeepsNothingAndTheNextUpdateDropsTheOldSet) {
    TempDir temp;
    const std::string dir = temp.dir();
    updateWithSet(dir);
    RollbackSetMaker tooSmall(dir);
    // A 5-byte bound is below what the package's files hold, so start() reports TooLarge with the
    // bytes it reached and leaves no staging folder. The last update's set stays readable until
    // complete().
    EXPECT_EQ(tooSmall.start(kPackage, {}, 5), RollbackSetMaker::Start::TooLarge);
    EXPECT_GT(tooSmall.keptBytes(), 5u);
    EXPECT_FALSE(fs::exists(dir + kRollbackStagingFolder));
    EXPECT_TRUE(readRollbackSet(dir));  // still the last update's until this one is placed
    // complete() returns false for a set not kept, and removes the last update's set as well.
    EXPECT_FALSE(tooSmall.complete("1.0.0.1", "1.0.0.2"));
    EXPECT_FALSE(fs::exists(dir + kRollbackSetFolder));
    RollbackSetMaker disabled(dir);
    // A bound of 0 turns the set off.
    EXPECT_EQ(disabled.start(kPackage, {}, 0), RollbackSetMaker::Start::Disabled);
}

TEST(RollbackSet, ASetBeingMadeWhenARunWasKilledIsNeverTaken) {
    TempDir temp;
    const std::string dir = temp.dir();
    updateWithSet(dir);
    {
        // Kept files linked, placement done, index never written: what a kill leaves.
        RollbackSetMaker maker(dir);
        ASSERT_EQ(maker.start(kPackage, {}, 1 << 20), RollbackSetMaker::Start::Kept);
        // The staging folder is copied aside inside the block and put back after it, so the next
        // start finds it as a killed maker left it, with no index.
        fs::copy(dir + kRollbackStagingFolder, dir + "Update/left", fs::copy_options::recursive);
    }
    fs::rename(dir + "Update/left", dir + kRollbackStagingFolder);
    // Removes the unfinished set and, as checked below, the previous one too.
    const InterruptedWork work = finishInterruptedWork(dir, dir + kInstalledVersionFile);
    EXPECT_TRUE(work.unfinishedSetRemoved);
    EXPECT_FALSE(fs::exists(dir + kRollbackStagingFolder));
    // The previous set no longer matches what the killed update may have placed.
    EXPECT_FALSE(readRollbackSet(dir));
    EXPECT_EQ(treeOf(dir), kAfter);
}

TEST(RollbackSet, APreviousSetLeftByTheSwapGoesAndTheNewOneStays) {
    TempDir temp;
    const std::string dir = temp.dir();
    updateWithSet(dir);
    // Killed after the one rename: the previous set, whole, still at the staging name.
    fs::copy(dir + kRollbackSetFolder, dir + kRollbackStagingFolder, fs::copy_options::recursive);
    const InterruptedWork work = finishInterruptedWork(dir, dir + kInstalledVersionFile);
    EXPECT_FALSE(work.unfinishedSetRemoved);
    EXPECT_FALSE(work.staleSetRemoved);
    EXPECT_FALSE(fs::exists(dir + kRollbackStagingFolder));
    ASSERT_TRUE(readRollbackSet(dir));
    EXPECT_EQ(restoreRollbackSet(dir, installed(dir)).outcome, RollbackRestore::Outcome::Restored);
    EXPECT_EQ(treeOf(dir), kBefore);
}

// A restore killed at sampled points of its run: after the next start's finish, the installation
// is either wholly the update's (and the set still stands) or wholly rolled back, record
// included. The points spread over the time an unbroken restore takes, fork included.
TEST(RollbackSet, ARestoreKilledAtAnyPointEndsWholeAfterTheNextStart) {
    // The restore runs in a forked child so it can be killed at a chosen moment; _exit ends the
    // child without running the exit handlers and teardown it inherited from the test process.
    auto restoreInChild = [](const std::string& dir) {
        const pid_t child = ::fork();
        if (child == 0) {
            restoreRollbackSet(dir, installed(dir));
            ::_exit(0);
        }
        return child;
    };
    // First an unbroken restore is timed, fork and wait included, so the kill points can be spread
    // over it.
    std::chrono::microseconds whole{};
    {
        TempDir temp;
        updateWithSet(temp.dir());
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = restoreInChild(temp.dir());
        ASSERT_GT(child, 0);
        int status = 0;
        ::waitpid(child, &status, 0);
        whole = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    }
    constexpr int kSamples = 24;
    int rolledBack = 0;
    // The 25 runs sleep whole * sample / 24 before the kill: sample 0 kills at once, sample 12 at
    // half the measured time, and sample 24 at its end.
    for (int sample = 0; sample <= kSamples; ++sample) {
        TempDir temp;
        const std::string dir = temp.dir();
        updateWithSet(dir);
        const pid_t child = restoreInChild(dir);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(whole * sample / kSamples);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Runs the recovery the next start would; after it the installation must be wholly in one
        // state or the other.
        finishInterruptedWork(dir, dir + kInstalledVersionFile);
        SCOPED_TRACE(sample);
        if (installed(dir) == "1.0.0.0") {
            ++rolledBack;
            EXPECT_EQ(treeOf(dir), kBefore);
            EXPECT_FALSE(fs::exists(dir + kRollbackSetFolder));
        } else {
            EXPECT_EQ(installed(dir), "1.0.0.1");
            EXPECT_EQ(treeOf(dir), kAfter);
            // In the update's state the set must still stand, and a full restore from it must
            // still succeed.
            ASSERT_TRUE(readRollbackSet(dir));
            EXPECT_EQ(restoreRollbackSet(dir, installed(dir)).outcome,
                      RollbackRestore::Outcome::Restored);
            EXPECT_EQ(treeOf(dir), kBefore);
        }
    }
    // At least one run must end rolled back; otherwise every kill came before the restore could
    // finish.
    EXPECT_GT(rolledBack, 0);
}
