// The component's summary of real archives made by the RAR program (ArchiveInformation and the
// listed items).
#include "archive_test_support.h"

namespace zul::test {
namespace {

// A compressed RAR 4 fixture. The totals cover the four counted entries, and every flag is false.
TEST(ArchiveInformation, SummarisesACompressedRar4Archive) {
    ZUL_REQUIRE_FIXTURES();
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(fixture("test_read_format_rar_compress_best.rar"))));
    const TRARArchiveInformation& info = rar->ArchiveInformation();
    EXPECT_TRUE(info.Opened());
    EXPECT_EQ(info.FileName(), fixture("test_read_format_rar_compress_best.rar"));
    EXPECT_EQ(info.TotalFiles(), 4);  // three files and a link; the two folders do not count
    // Packed and unpacked sizes are sums over the three files and the link, in the same order on
    // both lines.
    EXPECT_EQ(info.CompressedSize(), 5874 + 25 + 33 + 5874);
    EXPECT_EQ(info.UnCompressedSize(), 20111 + 25 + 20 + 20111);
    EXPECT_EQ(info.ArchiverMajorVersion(), 2u);
    EXPECT_EQ(info.ArchiverMinorVersion(), 9u);
    EXPECT_EQ(info.HostOS(), u"Unix");
    // 65536 << 1 is 131072.
    EXPECT_EQ(info.DictionarySize(), 65536 << 1);
    EXPECT_FALSE(info.Solid());
    EXPECT_FALSE(info.MultiVolume());
    EXPECT_FALSE(info.Encryption());
    EXPECT_FALSE(info.HeaderEncrypted());
    EXPECT_FALSE(info.SFX());
    EXPECT_FALSE(info.Locked());
    EXPECT_FALSE(info.ArchiveComment());
}

// OnListFile is set before OpenFile because entries are reported while OpenFile runs; seven are
// collected by the time it returns.
TEST(ArchiveInformation, SolidRar5ArchiveAndItsEntries) {
    ZUL_REQUIRE_FIXTURES();
    auto rar = makeRealTrar();
    std::vector<TRARFileItem> items;
    rar->OnListFile = [&](TRAR&, const TRARFileItem& item) { items.push_back(item); };
    ASSERT_TRUE(rar->OpenFile(u16(fixture("test_read_format_rar5_solid.rar"))));
    const TRARArchiveInformation& info = rar->ArchiveInformation();
    EXPECT_TRUE(info.Solid());
    EXPECT_EQ(info.TotalFiles(), 7);
    // One 1200-byte entry and six of 4096 bytes: 1200 + 24576 = 25776.
    EXPECT_EQ(info.UnCompressedSize(), 1200 + 6 * 4096);
    EXPECT_EQ(info.ArchiverMajorVersion(), 5u);
    EXPECT_EQ(info.ArchiverMinorVersion(), 0u);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].FileName, "test.bin");
    EXPECT_EQ(items[0].FileNameW, u"test.bin");
    // The entry CRC comes as lowercase hex text, and ArchiverVersion is 50 for this RAR 5 entry.
    EXPECT_EQ(items[0].CRC32, u"7cca70cd");
    EXPECT_EQ(items[0].CompressedSize, 423u);
    EXPECT_EQ(items[0].UnCompressedSize, 1200u);
    EXPECT_EQ(items[0].HostOS, u"Unix");
    EXPECT_EQ(items[0].ArchiverVersion, 50u);
    EXPECT_EQ(items[0].CompressionStrength, 0x35u);
    EXPECT_FALSE(items[0].Encrypted);
}

// Runs with setReadMultiVolumeToEnd both off and on. Each time the split file is listed once, with
// 20111 as its packed size both in the item and in the totals.
TEST(ArchiveInformation, SplitFileCountsOnceWithItsPackedSizeOverAllVolumes) {
    ZUL_REQUIRE_FIXTURES();
    for (bool toEnd : {false, true}) {
        auto rar = makeRealTrar();
        rar->setReadMultiVolumeToEnd(toEnd);
        int listed = 0;
        rar->OnListFile = [&](TRAR&, const TRARFileItem& item) {
            ++listed;
            EXPECT_EQ(item.CompressedSize, 20111u);
        };
        ASSERT_TRUE(rar->OpenFile(u16(fixture("test_rar_multivolume_single_file.part1.rar"))));
        EXPECT_EQ(listed, 1) << toEnd;
        EXPECT_TRUE(rar->ArchiveInformation().MultiVolume());
        EXPECT_EQ(rar->ArchiveInformation().CompressedSize(), 20111);
        EXPECT_EQ(rar->ArchiveInformation().TotalFiles(), 1);
    }
}

}  // namespace
}  // namespace zul::test
