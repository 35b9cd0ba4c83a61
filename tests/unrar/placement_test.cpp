// Putting a package into place: a file that cannot be replaced in the middle of the package, and
// a run killed between two renames, leave a whole installation, old or new; the files an earlier
// version shipped and this one does not go with the placement, or stay with the old version.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <memory>

#include "archive_test_support.h"
#include "immutable_path.h"
#include "own_temporary_name.h"
#include "rar5_writer.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The older version: three files that the package replaces, one that it leaves alone, and one
// that the new version no longer ships.
void installOldVersion(const std::string& app) {
    writeText(app + "/a.txt", "old a");
    writeText(app + "/bin/server", "old server");
    writeText(app + "/z.txt", "old z");
    writeText(app + "/kept.txt", "kept");
    writeText(app + "/old/dropped.so", "dropped");
}

// The new version: the three files, a new one in a new folder, and the server in the middle.
void writeNewVersion(const std::string& archive) {
    Rar5Writer writer;
    writer.addFile("a.txt", "new a");
    writer.addFile("lib/new.so", "new library");
    writer.addFile("bin/server", "new server");
    writer.addFile("z.txt", "new z");
    writer.write(archive);
}

// After the update, with old/dropped.so removed with the placement (its folder stays).
Tree newVersion() {
    return {{"a.txt", "file:new a"},
            {"bin", "dir"},
            {"bin/server", "file:new server"},
            {"kept.txt", "file:kept"},
            {"lib", "dir"},
            {"lib/new.so", "file:new library"},
            {"old", "dir"},
            {"z.txt", "file:new z"}};
}

// A name in the tree that this program made as a temporary.
bool holdsTemporaries(const Tree& tree) {
    for (const auto& [path, what] : tree)
        if (ownTemporaryKind(fs::path(path).filename().string())) return true;
    return false;
}

TEST(Placement, AnImmutableFileInTheMiddleLeavesTheInstallationAsItWasAndIsNamed) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    TempDir temp;
    const std::string app = temp.file("app");
    installOldVersion(app);
    writeNewVersion(temp.file("package.rar"));
    const Tree before = snapshotTree(app);
    {
        ImmutablePath locked(app + "/bin/server");
        auto rar = makeRealTrar();
        ErrorLog errors;
        errors.attach(*rar);
        ASSERT_TRUE(rar->OpenFile(u16(temp.file("package.rar"))));
        EXPECT_FALSE(rar->Extract(app, true));
        EXPECT_EQ(errors.reports.back(), std::make_pair(int32_t{ERAR_EWRITE}, roExtract));
        // The file whose rename failed, not the archive's last entry.
        EXPECT_EQ(rar->CurrentFileName(), u"bin/server");
    }
    EXPECT_EQ(snapshotTree(app), before);
}

// Files dropped from the package go when its files take their place, and only then: a placement
// that is undone puts them back. A name the package ships, one that is no regular file, a missing
// one and one that leaves the folder are not removed.
TEST(Placement, DroppedFilesGoWithThePlacementAndReturnWhenItIsUndone) {
    TempDir temp;
    writeNewVersion(temp.file("package.rar"));
    const std::vector<std::u16string> dropped = {u"old/dropped.so", u"a.txt", u"bin", u"none.txt",
                                                 u"../outside.txt"};
    const bool immutable = immutableAttributeUnavailable().empty();
    for (const bool failing : {false, true}) {
        if (failing && !immutable) continue;  // said by the test above
        TempDir run;
        const std::string app = run.file("app");
        installOldVersion(app);
        writeText(run.file("outside.txt"), "outside");
        const Tree before = snapshotTree(app);
        {
            std::unique_ptr<ImmutablePath> locked;
            if (failing) locked = std::make_unique<ImmutablePath>(app + "/z.txt");
            auto rar = makeRealTrar();
            ASSERT_TRUE(rar->OpenFile(u16(temp.file("package.rar"))));
            rar->SetFilesToRemove(dropped);
            EXPECT_EQ(rar->Extract(app, true), !failing);
        }
        EXPECT_EQ(snapshotTree(app), failing ? before : newVersion()) << failing;
        EXPECT_EQ(readFile(run.file("outside.txt")), "outside");
    }
}

struct Unpacking {
    bool killed = false;
    int exitCode = -1;
};

// zul-unpack in a process of its own, killed at its `killAt`th rename (0: not killed); `dropped`
// goes with the placement.
Unpacking unpack(const std::string& archive, const std::string& folder, long killAt,
                 const char* dropped = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (killAt > 0) {
            ::setenv("LD_PRELOAD", ZUL_KILL_AT_RENAME_LIB, 1);
            ::setenv("ZUL_KILL_AT_RENAME", std::to_string(killAt).c_str(), 1);
        }
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::execl(ZUL_UNPACK, ZUL_UNPACK, archive.c_str(), folder.c_str(), dropped, nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Unpacking run;
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The updater killed at every rename of a placement, also while a failed placement puts the old
// files back: the next unpacking into the folder, even of a damaged package, finds a whole
// installation, old or new, and no temporary.
TEST(Placement, AKillBetweenRenamesLeavesAWholeInstallationAfterTheNextUnpacking) {
    TempDir temp;
    writeNewVersion(temp.file("package.rar"));
    Rar5Writer damaged;
    damaged.addFile("a.txt", "never placed", /*wrongCrc=*/true);
    damaged.write(temp.file("damaged.rar"));
    const std::string reference = temp.file("old");
    installOldVersion(reference);
    const Tree oldVersion = snapshotTree(reference);
    const bool immutable = immutableAttributeUnavailable().empty();
    for (const bool failing : {false, true}) {
        if (failing && !immutable) continue;  // said below
        int kills = 0;
        for (long point = 1; point < 40; ++point) {
            SCOPED_TRACE((failing ? "failing placement, rename " : "rename ") +
                         std::to_string(point));
            TempDir run;
            const std::string app = run.file("app");
            installOldVersion(app);
            Unpacking first;
            {
                std::unique_ptr<ImmutablePath> locked;
                if (failing) locked = std::make_unique<ImmutablePath>(app + "/bin/server");
                first = unpack(temp.file("package.rar"), app, point, "old/dropped.so");
            }
            if (!first.killed) {
                // Past the last rename: the run ended by itself, whole.
                EXPECT_EQ(snapshotTree(app), failing ? oldVersion : newVersion());
                break;
            }
            ++kills;
            EXPECT_EQ(unpack(temp.file("damaged.rar"), app, 0).exitCode, 1);
            const Tree after = snapshotTree(app);
            EXPECT_TRUE(after == newVersion() || after == oldVersion)
                << ::testing::PrintToString(after);
            EXPECT_FALSE(holdsTemporaries(after)) << ::testing::PrintToString(after);
        }
        // Every file moved aside and renamed in: at least two renames a file.
        EXPECT_GE(kills, 8);
    }
    if (!immutable)
        std::printf("*** failing placements not killed: %s ***\n",
                    immutableAttributeUnavailable().c_str());
}

}  // namespace
}  // namespace zul::test
