// Nothing is written outside the destination folder, whatever the archive says.
#include <sys/stat.h>

#include <filesystem>

#include "archive_test_support.h"
#include "output_tree.h"
#include "rar5_writer.h"
#include "staged_output.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;

// Each parameter is an entry name that reaches above or outside the destination, either through a
// '..' component or as an absolute path.
class UnsafeEntry : public ::testing::TestWithParam<const char*> {};

// The destination is deep/out, so an entry that climbs one level lands in deep, where the snapshot
// of deep below would show it.
TEST_P(UnsafeEntry, IsRefusedWithCreateFailedAndNothingLandsOutside) {
    TempDir temp;
    fs::create_directories(temp.file("deep/out"));
    Rar5Writer writer;
    writer.addFile("ok.txt", "fine");
    // The good entry comes first, so a package that placed entries one by one would already have
    // written ok.txt when this one is refused.
    writer.addFile(GetParam(), "escaped");
    writer.write(temp.file("evil.rar"));
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(temp.file("evil.rar"))));
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->Extract(temp.file("deep/out"), true));
    // Exactly one code is expected: the refused entry reports 16 and the good entry adds none.
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{16});
    // The refused entry fails the whole package: not even the good entry before it is placed.
    EXPECT_EQ(snapshotTree(temp.file("deep")),
              (std::map<std::string, std::string>{{"out", "dir"}}));
}

// The last name comes back into out on paper, yet it is still expected to be refused, like every
// name here with a '..' component.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeEntry,
                         ::testing::Values("../evil.txt", "a/../../evil.txt", "/tmp/zul-evil.txt",
                                           "../out/../evil.txt"));

// Extracts `writer`'s archive into temp/out; the error codes reported.
std::vector<int32_t> extractInto(TempDir& temp, const Rar5Writer& writer, bool& result) {
    // The archive is always written to links.rar in temp, so a second call with the same TempDir
    // replaces the first archive.
    writer.write(temp.file("links.rar"));
    auto rar = makeRealTrar();
    EXPECT_TRUE(rar->OpenFile(u16(temp.file("links.rar"))));
    ErrorLog errors;
    errors.attach(*rar);
    result = rar->Extract(temp.file("out"), true);
    return errors.codes();
}

// Each target is resolved from the link's own folder: dir/up climbs to out and comes back into
// dir, and dir/via passes through the archive's own link here, which points at out itself, so
// every target stays inside.
TEST(UnsafeEntry, LinksThatStayInsideAreMade) {
    TempDir temp;
    Rar5Writer writer;
    writer.addFile("dir/a.txt", "a");
    writer.addSymlink("dir/inside", "a.txt");
    writer.addSymlink("dir/up", "../dir/a.txt");
    writer.addSymlink("here", ".");
    writer.addSymlink("dir/via", "../here/dir/a.txt");
    bool result = false;
    EXPECT_TRUE(extractInto(temp, writer, result).empty());
    EXPECT_TRUE(result);
    EXPECT_EQ(snapshotTree(temp.file("out")),
              (std::map<std::string, std::string>{{"dir", "dir"},
                                                  {"dir/a.txt", "file:a"},
                                                  {"dir/inside", "link:a.txt"},
                                                  {"dir/up", "link:../dir/a.txt"},
                                                  {"dir/via", "link:../here/dir/a.txt"},
                                                  {"here", "link:."}}));
}

// Each case: links that pass a textual check but lead out through a link of the same archive
// or one already in the destination. The package is refused whole.
TEST(UnsafeEntry, LinksThatLeadOutThroughOtherLinksAreRefused) {
    // For the first case, a is out itself, so a/a is out as well; a/a/../.. then climbs two levels
    // above out, though the text alone cancels to out.
    struct Case {
        std::vector<std::pair<std::string, std::string>> links;
    } cases[] = {
        {{{"a", "."}, {"passwd", "a/a/../../etc/passwd"}}},
        {{{"a", "."}, {"parent", "a/.."}}},
        {{{"sub/a", "../.."}}},
        {{{"sub/a", "x"}, {"sub/x", "."}, {"b", "sub/a/../../y"}}},
        {{{"planted-use", "planted/passwd"}}},
        {{{"dir/deep", "../missing/../../y"}}},
    };
    for (const auto& c : cases) {
        TempDir temp;
        fs::create_directories(temp.file("out"));
        // The destination already holds planted, a link to /etc, so a target such as
        // planted/passwd stays inside as text but leads out through it.
        fs::create_directory_symlink("/etc", temp.file("out/planted"));
        fs::create_directories(temp.file("out/dir"));
        Rar5Writer writer;
        writer.addFile("kept.txt", "new");
        for (const auto& [name, target] : c.links) writer.addSymlink(name, target);
        bool result = true;
        EXPECT_EQ(extractInto(temp, writer, result), std::vector<int32_t>{16})
            << c.links.back().second;
        EXPECT_FALSE(result);
        // Only what stood before the run remains: kept.txt is absent, so the refusal covers the
        // whole package.
        EXPECT_EQ(snapshotTree(temp.file("out")),
                  (std::map<std::string, std::string>{{"dir", "dir"}, {"planted", "link:/etc"}}))
            << c.links.back().second;
    }
}

TEST(UnsafeEntry, PlantedLinkInTheDestinationIsNotFollowed) {
    TempDir temp;
    fs::create_directories(temp.file("out"));
    fs::create_directories(temp.file("elsewhere"));
    // out/sub is a link to elsewhere, so an entry under sub would land in elsewhere if the link
    // were followed.
    fs::create_directory_symlink(temp.file("elsewhere"), temp.file("out/sub"));
    Rar5Writer writer;
    writer.addFile("sub/x.txt", "through the link");
    writer.write(temp.file("a.rar"));
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(temp.file("a.rar"))));
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->Extract(temp.file("out"), true));
    // The destination's own link refuses the entry's folder: a failure of the installation (19),
    // not of the package.
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{19});
    EXPECT_TRUE(fs::is_empty(temp.file("elsewhere")));
}

TEST(OutputTree, SafePathsSplitIntoComponents) {
    std::vector<std::string> parts;
    EXPECT_TRUE(unrar::splitSafePath("a/./b//c.txt", parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c.txt"}));
    EXPECT_FALSE(unrar::splitSafePath("/abs", parts));
    EXPECT_FALSE(unrar::splitSafePath("a/../b", parts));
    EXPECT_FALSE(unrar::splitSafePath("", parts));
    // '..' is refused only as a whole component; a..b and ..c are ordinary names.
    EXPECT_TRUE(unrar::splitSafePath("a..b/..c", parts));
}

TEST(OutputTree, PendingFileStaysOnlyWhenKept) {
    TempDir temp;
    // The parent new does not exist yet, and the call is still expected to return a valid
    // descriptor.
    UniqueFd folder = unrar::openOrCreateFolder(temp.file("new/folder"));
    ASSERT_TRUE(folder.valid());
    std::string kept;
    {
        unrar::PendingFile file(folder.get(), "kept.txt", 0644);
        ASSERT_TRUE(file.valid());
        ASSERT_TRUE(file.write("data", 4));
        // The first argument becomes the file's modification time in seconds, checked by the stat
        // below.
        ASSERT_TRUE(file.finish(1000000000, 0));
        // keep returns a temporary name, not kept.txt, so the file stays but has not taken its
        // final name.
        kept = file.keep();
    }
    {
        // This file is destroyed without keep, so its temporary disappears and only the kept file
        // appears in the snapshot.
        unrar::PendingFile file(folder.get(), "dropped.txt", 0644);
        ASSERT_TRUE(file.write("partial", 7));
    }
    EXPECT_TRUE(unrar::isTemporaryName(kept));
    EXPECT_EQ(snapshotTree(temp.file("new/folder")),
              (std::map<std::string, std::string>{{kept, "file:data"}}));
    struct stat st {};
    ASSERT_EQ(::stat(temp.file("new/folder/" + kept).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

}  // namespace
}  // namespace zul::test
