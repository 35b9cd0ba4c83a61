// Volume naming, name decoding and time conversion of the library's own header reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_test_support.h"
#include "dos_time.h"
#include "rar5_writer.h"
#include "rar_archive.h"
#include "rar_headers.h"
#include "temp_dir.h"
#include "volume_names.h"

namespace zul::unrar {
namespace {

TEST(VolumeNames, NextVolumeFollowsBothNumberingSchemes) {
    struct Case {
        const char* name;
        bool newNumbering;
        const char* next;
    } cases[] = {
        {"/d/pkg.part1.rar", true, "/d/pkg.part2.rar"},
        {"/d/pkg.part09.rar", true, "/d/pkg.part10.rar"},
        {"/d/pkg.part99.rar", true, "/d/pkg.part100.rar"},
        {"/d/v2.1/pkg.part001.rar", true, "/d/v2.1/pkg.part002.rar"},
        {"/d/pkg.rar", false, "/d/pkg.r00"},
        {"/d/pkg.r00", false, "/d/pkg.r01"},
        {"/d/pkg.r09", false, "/d/pkg.r10"},
        // Digits of the folders are no volume number: no number, no next volume.
        {"/tmp/x12/pkg.rar", true, "/tmp/x12/pkg.rar"},
        {"/tmp/x12/pkg.part.rar", true, "/tmp/x12/pkg.part.rar"},
        {"9/pkg.rar", true, "9/pkg.rar"},
    };
    for (const auto& c : cases) EXPECT_EQ(nextVolumeName(c.name, c.newNumbering), c.next) << c.name;
}

// A first volume saved under a name without a number names itself as the next volume: it is
// refused as a set with a missing volume instead of being read for ever.
TEST(VolumeNames, AVolumeWithoutANumberIsNotReadForEver) {
    zul::test::TempDir temp;
    zul::Rar5Writer writer;
    writer.addFile("split.bin", std::string(40, 's'));
    const auto volumes = writer.writeVolumes(temp.file("set"), 32);
    std::filesystem::copy_file(volumes.front(), temp.file("renamed.rar"));
    auto rar = zul::test::makeRealTrar();
    zul::test::ErrorLog errors;
    errors.attach(*rar);
    // A relative name, so that no digit of the temporary folder's name plays a part.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    const bool opened = rar->OpenFile(u"renamed.rar");
    std::filesystem::current_path(previous);
    EXPECT_FALSE(opened);
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{15});
}

TEST(Rar4Names, CompressedUnicodeFormDecodes) {
    // ANSI "ab?", then the Unicode form: high byte 0x30, flags 00 00 01 (two low bytes, one
    // with the high byte), i.e. "a", "b", U+3042.
    std::string field = std::string("ab?") + '\0' + std::string("\x30\x04\x61\x62\x42", 5);
    EXPECT_EQ(decodeRar4UnicodeName(field), U"ab\u3042");
    EXPECT_EQ(decodeRar4UnicodeName("plain/name.txt"), U"plain/name.txt");
}

TEST(DosTime, RoundTripsThroughLocalTime) {
    // 2011-06-26 13:45:10 as an MS-DOS date and time.
    uint32_t dos = ((2011 - 1980) << 9 | 6 << 5 | 26) << 16 | (13 << 11 | 45 << 5 | 5);
    using namespace std::chrono;
    EXPECT_EQ(zul::dosDateTimeToLocal(dos),
              local_days(2011y / 6 / 26) + hours(13) + minutes(45) + seconds(10));
    EXPECT_EQ(zul::dosDateTimeToLocal(0), zul::TRARDateTime{});  // month 0: unknown
}

}  // namespace
}  // namespace zul::unrar
