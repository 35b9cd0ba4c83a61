// Nothing is written outside the destination folder, whatever the archive says.
#include <sys/stat.h>

#include <filesystem>

#include "archive_test_support.h"
#include "output_tree.h"
#include "rar5_writer.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;

// Entry names that leave the destination through "..", or are absolute.
class UnsafeEntry : public ::testing::TestWithParam<const char*> {};

TEST_P(UnsafeEntry, IsRefusedWithCreateFailedAndNothingLandsOutside) {
    TempDir temp;
    // The destination is deep/out, so a name that climbs one level would land in deep, which the
    // snapshot covers.
    fs::create_directories(temp.file("deep/out"));
    Rar5Writer writer;
    writer.addFile("ok.txt", "fine");
    writer.addFile(GetParam(), "escaped");
    writer.write(temp.file("evil.rar"));
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(temp.file("evil.rar"))));
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->Extract(temp.file("deep/out"), true));
    // ok.txt is still written even though the run fails: the refused entry gives one code 16 and
    // nothing outside.
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{16});
    EXPECT_EQ(snapshotTree(temp.file("deep")),
              (std::map<std::string, std::string>{{"out", "dir"}, {"out/ok.txt", "file:fine"}}));
}

// "../out/../evil.txt" passes through the destination's own name yet ends at deep/evil.txt, so it
// is refused like the others.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeEntry,
                         ::testing::Values("../evil.txt", "a/../../evil.txt", "/tmp/zul-evil.txt",
                                           "../out/../evil.txt"));

// Targets resolve from the link's folder: inside and up both reach dir/a.txt and are made, while
// ../../outside climbs above out and gets code 16.
TEST(UnsafeEntry, LinksAreMadeOnlyWhenTheyStayInside) {
    TempDir temp;
    Rar5Writer writer;
    writer.addFile("dir/a.txt", "a");
    writer.addSymlink("dir/inside", "a.txt");
    writer.addSymlink("dir/up", "../dir/a.txt");
    writer.addSymlink("dir/out", "../../outside");
    writer.write(temp.file("links.rar"));
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(temp.file("links.rar"))));
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->Extract(temp.file("out"), true));
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{16});
    EXPECT_EQ(snapshotTree(temp.file("out")),
              (std::map<std::string, std::string>{{"dir", "dir"},
                                                  {"dir/a.txt", "file:a"},
                                                  {"dir/inside", "link:a.txt"},
                                                  {"dir/up", "link:../dir/a.txt"}}));
}

// out/sub is planted as a link to elsewhere. Writing sub/x.txt through it is refused with code 16,
// and elsewhere stays empty.
TEST(UnsafeEntry, PlantedLinkInTheDestinationIsNotFollowed) {
    TempDir temp;
    fs::create_directories(temp.file("out"));
    fs::create_directories(temp.file("elsewhere"));
    fs::create_directory_symlink(temp.file("elsewhere"), temp.file("out/sub"));
    Rar5Writer writer;
    writer.addFile("sub/x.txt", "through the link");
    writer.write(temp.file("a.rar"));
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(temp.file("a.rar"))));
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->Extract(temp.file("out"), true));
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{16});
    EXPECT_TRUE(fs::is_empty(temp.file("elsewhere")));
}

TEST(OutputTree, LinkTargetsMustStayInsideTheTree) {
    struct Case {
        std::vector<std::string> link;
        const char* target;
        bool inside;
    } cases[] = {
        {{"a", "link"}, "file.txt", true},        {{"a", "link"}, "../file.txt", true},
        {{"a", "link"}, "../../file.txt", false}, {{"link"}, "../x", false},
        {{"link"}, "/etc/passwd", false},         {{"a", "b", "link"}, "c/../../x", true},
        {{"a", "link"}, "c/../../../x", false},   {{"link"}, "", false},
    };
    // The target resolves from the link's folder. For {"a","b","link"}, "c/../../x" goes a/b/c,
    // a/b, a, then a/x, so it stays inside. For {"a","link"}, "c/../../../x" climbs above the
    // root, so it does not. An empty or absolute target never counts as inside.
    for (const auto& c : cases)
        EXPECT_EQ(unrar::linkStaysInside(c.link, c.target), c.inside) << c.target;
}

TEST(OutputTree, SafePathsSplitIntoComponents) {
    std::vector<std::string> parts;
    // "." and empty parts between slashes are dropped.
    EXPECT_TRUE(unrar::splitSafePath("a/./b//c.txt", parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c.txt"}));
    EXPECT_FALSE(unrar::splitSafePath("/abs", parts));
    EXPECT_FALSE(unrar::splitSafePath("a/../b", parts));
    EXPECT_FALSE(unrar::splitSafePath("", parts));
    // Only a whole ".." part is refused; "a..b" and "..c" are ordinary names.
    EXPECT_TRUE(unrar::splitSafePath("a..b/..c", parts));
}

TEST(OutputTree, PendingFileAppearsOnlyWhenCommitted) {
    TempDir temp;
    // Creates the missing folders of the path, both new and folder.
    unrar::UniqueFd folder = unrar::openOrCreateFolder(temp.file("new/folder"));
    ASSERT_TRUE(folder.valid());
    {
        unrar::PendingFile file(folder.get(), "kept.txt", 0644);
        ASSERT_TRUE(file.valid());
        ASSERT_TRUE(file.write("data", 4));
        // The first argument sets the file's mtime in seconds, checked through stat below.
        ASSERT_TRUE(file.commit(1000000000, 0));
    }
    {
        // Destroyed without commit, the file does not appear under its name, whatever was written.
        unrar::PendingFile file(folder.get(), "dropped.txt", 0644);
        ASSERT_TRUE(file.write("partial", 7));
    }
    EXPECT_EQ(snapshotTree(temp.file("new/folder")),
              (std::map<std::string, std::string>{{"kept.txt", "file:data"}}));
    struct stat st {};
    ASSERT_EQ(::stat(temp.file("new/folder/kept.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

}  // namespace
}  // namespace zul::test
