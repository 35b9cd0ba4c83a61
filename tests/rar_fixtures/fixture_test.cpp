// Real archives made by the RAR program, listed and extracted through the component and the
// library built here, compared with what bsdtar lists and extracts from the same archive.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "archive_test_support.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

struct FixtureCase {
    const char* archive;
    const char* bsdtarInput;  // what bsdtar reads: the archive, or all volumes through cat
};

// Every fixture here must list and extract the same as bsdtar. The volume set is opened at part1
// by the component, while bsdtar gets every part through a shell glob.
const FixtureCase kReadable[] = {
    {"test_read_format_rar.rar", nullptr},
    {"test_read_format_rar_compress_normal.rar", nullptr},
    {"test_read_format_rar_compress_best.rar", nullptr},
    {"test_read_format_rar_unicode.rar", nullptr},
    {"test_read_format_rar_binary_data.rar", nullptr},
    {"test_read_format_rar_windows.rar", nullptr},
    {"test_read_format_rar5_stored.rar", nullptr},
    {"test_read_format_rar5_compressed.rar", nullptr},
    {"test_read_format_rar5_multiple_files.rar", nullptr},
    {"test_read_format_rar5_multiple_files_solid.rar", nullptr},
    {"test_read_format_rar5_solid.rar", nullptr},
    {"test_read_format_rar5_unicode.rar", nullptr},
    {"test_read_format_rar5_symlink.rar", nullptr},
    {"test_read_format_rar5_win32.rar", nullptr},
    {"test_read_format_rar5_blake2.rar", nullptr},
    {"test_rar_multivolume_single_file.part1.rar", "test_rar_multivolume_single_file.part*.rar"},
};

// Builds a shell line that changes into the folder, cats the archive or the globbed volumes from
// the fixture folder, and pipes them into bsdtar reading "-" under the C.UTF-8 locale. The glob is
// left unquoted so the shell expands it.
std::string bsdtar(const FixtureCase& c, const std::string& options, const std::string& into) {
    std::string input = c.bsdtarInput ? c.bsdtarInput : c.archive;
    return "cd '" + into + "' && cat " + std::string(ZUL_FIXTURES_RAR_DIR) + "/" + input +
           " | LC_ALL=C.UTF-8 bsdtar " + options + " -";
}

// Lists into a file inside temp and strips trailing slashes from folder names. "testdir/" thus
// becomes "testdir" to match the component's names. The listing file is removed so it cannot show
// up in a later snapshot.
std::set<std::string> bsdtarNames(const FixtureCase& c, const TempDir& temp) {
    std::string listing = temp.file("listing.txt");
    EXPECT_EQ(runCommand(bsdtar(c, "-tf", temp.dir()) + " > '" + listing + "'"), 0);
    std::set<std::string> names;
    std::ifstream in(listing);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == '/') line.pop_back();
        names.insert(line);
    }
    std::filesystem::remove(listing);
    return names;
}

class ReadableFixture : public ::testing::TestWithParam<FixtureCase> {};

// The entries are compared as sets, so order and repeats are ignored.
TEST_P(ReadableFixture, ListsTheEntriesBsdtarLists) {
    ZUL_REQUIRE_FIXTURES();
    TempDir temp;
    auto rar = makeRealTrar();
    std::set<std::string> listed;
    rar->OnListFile = [&](TRAR&, const TRARFileItem& item) { listed.insert(item.FileName); };
    ASSERT_TRUE(rar->OpenFile(u16(fixture(GetParam().archive))));
    EXPECT_EQ(listed, bsdtarNames(GetParam(), temp));
}

// errors is attached after OpenFile, so only reports from Extract count.
TEST_P(ReadableFixture, ExtractsWhatBsdtarExtracts) {
    ZUL_REQUIRE_FIXTURES();
    TempDir ours, theirs;
    auto rar = makeRealTrar();
    ErrorLog errors;
    ASSERT_TRUE(rar->OpenFile(u16(fixture(GetParam().archive))));
    errors.attach(*rar);
    EXPECT_TRUE(rar->Extract(ours.path().string(), true));
    EXPECT_TRUE(errors.reports.empty());
    ASSERT_EQ(runCommand(bsdtar(GetParam(), "-xf", theirs.dir())), 0);
    auto expected = snapshotTree(theirs.path().string());
    // A non-empty reference keeps two empty trees from passing as equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(snapshotTree(ours.path().string()), expected);
}

// Test names use the archive name up to its first dot, with other characters turned into '_'. For
// example, test_rar_multivolume_single_file.part1.rar becomes test_rar_multivolume_single_file.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReadableFixture, ::testing::ValuesIn(kReadable),
                         [](const auto& info) {
                             std::string name = info.param.archive;
                             name = name.substr(0, name.find('.'));
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                             return name;
                         });

// A truncated archive: OpenFile fails with a nonzero code. Reports are cleared, so the next check
// sees only Extract, which reports code 12 with roExtract and writes nothing.
TEST(DamagedFixture, TruncatedArchiveFailsAndLeavesNoFile) {
    ZUL_REQUIRE_FIXTURES();
    TempDir temp;
    auto rar = makeRealTrar();
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->OpenFile(u16(fixture("test_read_format_rar_invalid1.rar"))));
    EXPECT_NE(errors.codes().back(), 0);
    errors.reports.clear();
    EXPECT_FALSE(rar->Extract(temp.path().string(), true));
    ASSERT_FALSE(errors.reports.empty());
    EXPECT_EQ(errors.reports.back(), std::make_pair(int32_t{12}, roExtract));
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
}  // namespace zul::test
