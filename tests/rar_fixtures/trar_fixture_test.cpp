// The component on real archives made by the RAR program (the shared fixture folder): encrypted
// headers and data, and volume sets with a missing or renamed volume.
#include <filesystem>

#include "archive_test_support.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;

// The headers are encrypted. The handler is asked once, with header true and the archive path, and
// supplies a password, yet OpenFile still fails with code 22.
TEST(TrarPassword, RequestBeforeOpenFileIsForTheHeaders) {
    ZUL_REQUIRE_FIXTURES();
    auto rar = makeRealTrar();
    ErrorLog errors;
    errors.attach(*rar);
    std::vector<std::pair<bool, std::string>> requests;
    rar->OnPasswordRequired = [&](TRAR&, bool header, const std::string& name, std::string& pw,
                                  bool& cancel) {
        requests.emplace_back(header, name);
        pw = "secret";
        cancel = false;
    };
    std::string archive = fixture("test_read_format_rar4_encrypted_filenames.rar");
    EXPECT_FALSE(rar->OpenFile(u16(archive)));
    EXPECT_EQ(requests, (std::vector<std::pair<bool, std::string>>{{true, archive}}));
    EXPECT_TRUE(rar->ArchiveInformation().HeaderEncrypted());
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{22});
}

// Headers are readable without a password, so listing works; the second entry is encrypted. When
// the request for b.txt is cancelled, Extract fails with 22 and no file at all is left, not even
// the unencrypted first entry.
TEST(TrarPassword, RequestAfterOpenFileIsForTheEntryAndEncryptedDataIsRefused) {
    ZUL_REQUIRE_FIXTURES();
    TempDir temp;
    auto rar = makeRealTrar();
    std::vector<TRARFileItem> items;
    rar->OnListFile = [&](TRAR&, const TRARFileItem& item) { items.push_back(item); };
    ASSERT_TRUE(rar->OpenFile(u16(fixture("test_read_format_rar5_encrypted.rar"))));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_FALSE(items[0].Encrypted);
    EXPECT_TRUE(items[1].Encrypted);
    EXPECT_TRUE(rar->ArchiveInformation().Encryption());
    ErrorLog errors;
    errors.attach(*rar);
    std::vector<std::pair<bool, std::string>> requests;
    rar->OnPasswordRequired = [&](TRAR&, bool header, const std::string& name, std::string&,
                                  bool& cancel) {
        requests.emplace_back(header, name);
        cancel = true;
    };
    EXPECT_FALSE(rar->Extract(temp.path().string(), true));
    EXPECT_EQ(requests, (std::vector<std::pair<bool, std::string>>{{false, "b.txt"}}));
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{22});
    EXPECT_EQ(snapshotTree(temp.path().string()), (std::map<std::string, std::string>{}));
}

// Copies fixture volumes into a temporary folder under the names given.
void copyVolumes(const TempDir& temp, const std::vector<std::pair<int, std::string>>& parts) {
    for (const auto& [part, name] : parts)
        fs::copy_file(
            fixture("test_rar_multivolume_single_file.part" + std::to_string(part) + ".rar"),
            temp.file(name));
}

// Only parts 1 and 2 exist. OpenFile fails with 15 without calling the handler. Extract calls it
// once; the handler changes neither supplied nor cancel, and Extract fails with 15 and writes no
// file.
TEST(TrarVolumes, MissingVolumeIsReportedNotExtracted) {
    ZUL_REQUIRE_FIXTURES();
    TempDir temp;
    copyVolumes(temp, {{1, "set.part1.rar"}, {2, "set.part2.rar"}});
    auto rar = makeRealTrar();
    ErrorLog errors;
    errors.attach(*rar);
    int asked = 0;
    rar->OnNextVolumeRequired = [&](TRAR&, const std::string&, std::string&, bool&) { ++asked; };
    EXPECT_FALSE(rar->OpenFile(u16(temp.file("set.part1.rar"))));
    EXPECT_EQ(asked, 0);  // before OpenFile has finished, a missing volume is not asked for
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{15});
    errors.reports.clear();
    EXPECT_FALSE(rar->Extract(temp.file("out"), true));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{15});
    EXPECT_FALSE(fs::exists(temp.file("out/LibarchiveAddingTest.html")));
}

// Part 3 is present only as renamed.rar. With ReadMultiVolumeToEnd on, OpenFile asks for
// set.part3.rar. The handler answers with renamed.rar, after which the whole 20111-byte file
// extracts.
TEST(TrarVolumes, NextVolumeHandlerSuppliesAVolumeUnderAnotherName) {
    ZUL_REQUIRE_FIXTURES();
    TempDir temp;
    copyVolumes(temp, {{1, "set.part1.rar"}, {2, "set.part2.rar"}, {3, "renamed.rar"}});
    auto rar = makeRealTrar();
    rar->setReadMultiVolumeToEnd(true);
    std::vector<std::string> asked;
    rar->OnNextVolumeRequired = [&](TRAR&, const std::string& required, std::string& supplied,
                                    bool& cancel) {
        asked.push_back(required);
        supplied = temp.file("renamed.rar");
        cancel = false;
    };
    ASSERT_TRUE(rar->OpenFile(u16(temp.file("set.part1.rar"))));
    EXPECT_EQ(asked, std::vector<std::string>{temp.file("set.part3.rar")});
    ASSERT_TRUE(rar->Extract(temp.file("out"), true));
    EXPECT_EQ(fs::file_size(temp.file("out/LibarchiveAddingTest.html")), 20111u);
}

}  // namespace
}  // namespace zul::test
