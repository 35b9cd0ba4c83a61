/*
 * Tests the version reader against executable images built in memory by buildPeImage and
 * buildElfImage, each written to a temporary file and read back through GetFileVersionStr. The PE
 * cases damage one header field at an offset the builder reports in PeImage, or cut the image
 * short byte by byte, and expect an empty string rather than a crash whenever a pointed-to
 * structure no longer fits. The ELF cases cover both word sizes and byte orders, strict parsing of
 * the package note's JSON, and stampedProgramName, which reads a name from the same note.
 * parseFileVersion and formatFileVersion are checked as a round trip and against a list of
 * rejected texts.
 */
#include "file_version.h"

#include <gtest/gtest.h>

#include <functional>

#include "binary_images.h"
#include "temp_dir.h"

using zul::formatFileVersion;
using zul::GetFileVersionStr;
using zul::parseFileVersion;
using zul::stampedProgramName;
using zul::test::buildElfImage;
using zul::test::buildPeImage;
using zul::test::ElfImageOptions;
using zul::test::PeImage;
using zul::test::PeImageOptions;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// Each call uses its own TempDir, so the file named image is gone after the call and one case
// never sees another's bytes.
std::string versionOfBytes(const std::string& bytes) {
    TempDir dir;
    writeFile(dir.file("image"), bytes);
    return GetFileVersionStr(dir.file("image"));
}

// Writes value little-endian into four bytes starting at at, so 0x7FFFFFF0 becomes F0 FF FF 7F;
// at() throws std::out_of_range instead of writing past the end when an offset is wrong.
void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

}  // namespace

TEST(FileVersion, ReadsTheFileVersionOfPe32AndPe32Plus) {
    PeImageOptions pe32;
    pe32.fileVersion = {5, 40, 4, 2034};
    PeImageOptions pe64;
    pe64.wide = true;
    pe64.fileVersion = {5, 40, 4, 2035};
    // The product version differs from the file version, so the second expectation shows which of
    // the two is reported.
    pe64.productVersion = {5, 40, 4, 2034};
    EXPECT_EQ(versionOfBytes(buildPeImage(pe32).bytes), "5.40.4.2034");
    // The file version, not the product version.
    EXPECT_EQ(versionOfBytes(buildPeImage(pe64).bytes), "5.40.4.2035");
    // 65535 is the largest value a uint16_t part holds, and the zero parts show that empty parts
    // print as 0 rather than being dropped.
    PeImageOptions extremes;
    extremes.fileVersion = {65535, 0, 7, 0};
    EXPECT_EQ(versionOfBytes(buildPeImage(extremes).bytes), "65535.0.7.0");
}

TEST(FileVersion, FilesWithoutAVersionGiveNone) {
    TempDir dir;
    // Text that begins with MZ but has no PE structure behind it must give nothing.
    writeFile(dir.file("plain.txt"), "MZ is how this text starts, but it is no program\n");
    writeFile(dir.file("empty"), "");
    // Only the four ELF magic bytes, with no header after them.
    writeFile(dir.file("elf-stub"),
              "\x7F"
              "ELF");
    // PeImageOptions{} leaves fileVersion empty, so this is a well-formed PE that has no version
    // resource.
    writeFile(dir.file("noversion.dll"), buildPeImage(PeImageOptions{}).bytes);
    // missing.dll is never written and the empty name names no image, so open failures are covered
    // next to files that open but hold no version.
    for (const char* name : {"plain.txt", "empty", "elf-stub", "noversion.dll", "missing.dll", ""})
        EXPECT_EQ(GetFileVersionStr(dir.file(name)), "") << name;
    // A directory can be opened by path but holds no image, and still gives empty.
    EXPECT_EQ(GetFileVersionStr(dir.dir()), "");
}

// Every header field that points somewhere is made to lie; nothing may be read out of bounds.
TEST(FileVersion, LyingPeHeadersGiveNoneWithoutCrashing) {
    PeImageOptions options;
    options.fileVersion = {5, 40, 4, 2034};
    // good is built once; each case copies its bytes, so damage from one case never reaches the
    // next.
    const PeImage good = buildPeImage(options);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* expected;
    };
    // Only the case that enlarges the resource section's raw size past the file still expects the
    // version: the version data itself stays inside the file, so an overstated size is tolerated
    // as long as the bytes actually read exist.
    const Case cases[] = {
        {"PE header past the end", [&](std::string& b) { put32(b, 0x3C, 0xFFFFFFF0); }, ""},
        {"no PE signature", [&](std::string& b) { b[good.peHeader + 1] = 'X'; }, ""},
        {"unknown optional header", [&](std::string& b) { b[good.peHeader + 24] = 0x07; }, ""},
        {"65535 sections",
         [&](std::string& b) { b[good.peHeader + 6] = b[good.peHeader + 7] = '\xFF'; }, ""},
        {"optional header too small",
         [&](std::string& b) {
             // Sets the 16-bit optional header size at PE header offset 20 to 0x10, too small for
             // the fields the reader needs.
             b[good.peHeader + 20] = 0x10;
             b[good.peHeader + 21] = 0;
         },
         ""},
        {"resource table outside every section",
         [&](std::string& b) { put32(b, good.resourceDirectoryEntry, 0x7FFFFFF0); }, ""},
        {"resource section past the end of the file",
         [&](std::string& b) { put32(b, good.resourceSectionHeader + 20, 0xFFFFFF00); }, ""},
        {"resource section longer than the file",
         [&](std::string& b) { put32(b, good.resourceSectionHeader + 16, 0xFFFFFFFF); },
         "5.40.4.2034"},
        {"root claims 65535 more entries than it has, none of them the version",
         [&](std::string& b) {
             // Both bytes of the root's 16-bit entry count become FF, and the ID at root+24, in
             // the entry whose offset the next cases alter, becomes 17, so no entry carries the
             // version type and the walk must stop at the end of the file.
             b[good.resourceRoot + 12] = b[good.resourceRoot + 13] = '\xFF';
             put32(b, good.resourceRoot + 24, 17);
         },
         ""},
        {"version subdirectory far away",
         [&](std::string& b) { put32(b, good.resourceRoot + 28, 0xFFFFFFF0); }, ""},
        {"version type entry is a leaf",
         [&](std::string& b) { put32(b, good.resourceRoot + 28, 0x38); }, ""},
        {"data entry address past the end",
         [&](std::string& b) { put32(b, good.versionDataEntry, 0xFFFFFFF0); }, ""},
        {"data entry too short for the fixed information",
         [&](std::string& b) { put32(b, good.versionDataEntry + 4, 60); }, ""},
        {"value length 0", [&](std::string& b) { b[good.versionBlock + 2] = 0; }, ""},
        {"another key", [&](std::string& b) { b[good.versionBlock + 6] = 'W'; }, ""},
        {"wrong signature", [&](std::string& b) { b[good.versionBlock + 40] = 0; }, ""},
    };
    // All cases share one EXPECT line, so c.what names the case that failed.
    for (const Case& c : cases) {
        std::string bytes = good.bytes;
        c.damage(bytes);
        EXPECT_EQ(versionOfBytes(bytes), c.expected) << c.what;
    }
}

TEST(FileVersion, TruncatedPeGivesTheVersionOnlyWhenTheFixedInfoIsWhole) {
    PeImageOptions options;
    options.wide = true;
    options.fileVersion = {5, 40, 4, 2034};
    const PeImage image = buildPeImage(options);
    TempDir dir;
    const std::string path = dir.file("cut.dll");
    // length runs from 0 through the full size inclusive, so both the empty file and the untouched
    // image are checked.
    for (size_t length = 0; length <= image.bytes.size(); ++length) {
        writeFile(path, image.bytes.substr(0, length));
        // versionBlockEnd is where VS_FIXEDFILEINFO ends: every prefix at least that long holds
        // the whole fixed information and must give the version, and every shorter prefix must
        // give empty; ASSERT stops at the first wrong length.
        const char* expected = length >= image.versionBlockEnd ? "5.40.4.2034" : "";
        ASSERT_EQ(GetFileVersionStr(path), expected) << "length " << length;
    }
}

TEST(FileVersion, ReadsThePackageNoteOfElfFiles) {
    struct Case {
        const char* what;
        ElfImageOptions options;
    };
    // with leaves packageJson at its default, whose version is 5.40.4.2035, so every case expects
    // that text.
    auto with = [](bool wide, bool bigEndian, bool sections, bool segments) {
        ElfImageOptions o;
        o.wide = wide;
        o.bigEndian = bigEndian;
        o.sectionHeaders = sections;
        o.programHeaders = segments;
        return o;
    };
    // The ELF32 and big-endian cases each keep only one table, so the note is shown to be found
    // through segments alone and through sections alone.
    const Case cases[] = {
        {"ELF64 with both tables", with(true, false, true, true)},
        {"ELF64 big-endian, section headers only", with(true, true, true, false)},
        {"ELF32, program headers only", with(false, false, false, true)},
        {"ELF32 big-endian, section headers only", with(false, true, true, false)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(versionOfBytes(buildElfImage(c.options)), "5.40.4.2035") << c.what;
}

TEST(FileVersion, PackageNoteJsonIsReadStrictly) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // Only a top-level version string of four dot-separated decimal parts, each at most 65535,
    // counts: versions nested in objects or quoted inside other strings are ignored, leading zeros
    // are dropped (007 gives 7), and a wrong part count, an empty part, a space, a number,
    // unclosed JSON, an array or empty text give nothing.
    const Case cases[] = {
        {R"({ "version" : "2.0.0.0" })", "2.0.0.0"},
        {R"({"os":{"version":"9.9.9.9","list":[1,{"a":"}"}]},"version":"1.2.3.4"})", "1.2.3.4"},
        {R"({"type":"a \"version\":\"3.3.3.3\"","version":"007.0.10.0"})", "7.0.10.0"},
        {R"({"os":{"version":"9.9.9.9"}})", ""},
        {R"({"version":"1.2.3"})", ""},
        {R"({"version":"1.2.3.4.5"})", ""},
        {R"({"version":"1.2.3.65536"})", ""},
        {R"({"version":"1.2..4"})", ""},
        {R"({"version":" 1.2.3.4"})", ""},
        {R"({"version":1.2})", ""},
        {R"({"version":"1.2.3.4")", ""},
        {R"(["version","1.2.3.4"])", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        ElfImageOptions options;
        options.packageJson = c.json;
        EXPECT_EQ(versionOfBytes(buildElfImage(options)), c.expected) << c.json;
    }
}

TEST(FileVersion, LyingElfHeadersGiveNone) {
    const std::string good = buildElfImage(ElfImageOptions{});
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        const char* expected;
    };
    // Offsets in the ELF64 image: header 64, one program header of 56, notes at 120.
    const Case cases[] = {
        {"unknown class", 4, 0x0101017F, ""},
        {"section table past the end, notes still found through segments", 40, 0x7FFFFFF0,
         "5.40.4.2035"},
        {"package note size past the area", 120 + 24 + 4, 0x7FFFFFF0, ""},
        {"build ID note size past the area", 120 + 4, 0xFFFFFFF0, ""},
    };
    // put32 writes little-endian, matching the default image, so each value lands in the field at
    // its offset as the header holds it; 120+4 and 120+24+4 are the size words of the first and
    // second note.
    for (const Case& c : cases) {
        std::string bytes = good;
        put32(bytes, c.offset, c.value);
        EXPECT_EQ(versionOfBytes(bytes), c.expected) << c.what;
    }
    // Cut off before the end of the notes: nothing; cut in the section table: the program
    // headers still lead to the notes.
    const size_t notesEnd = static_cast<unsigned char>(good[40]);
    // Steps of 3 keep the run short while still covering lengths below and above notesEnd.
    for (size_t length = 0; length < good.size(); length += 3) {
        const char* expected = length >= notesEnd ? "5.40.4.2035" : "";
        EXPECT_EQ(versionOfBytes(good.substr(0, length)), expected) << "length " << length;
    }
}

TEST(FileVersion, ReadsTheStampOfARealExecutable) {
    EXPECT_EQ(GetFileVersionStr(ZUL_VERSION_PROBE), "2.0.0.0");
    EXPECT_EQ(stampedProgramName(ZUL_VERSION_PROBE), "ZulUpdate");
    // The test program itself is a real ELF file without a stamp.
    EXPECT_EQ(GetFileVersionStr("/proc/self/exe"), "");
    EXPECT_EQ(stampedProgramName("/proc/self/exe"), "");
}

// The name tells apart the programs of one release, which carry the same version.
TEST(FileVersion, TheStampNamesTheProgram) {
    // Only a top-level string name counts: a missing name, one nested under os, or a number gives
    // empty.
    const struct {
        const char* json;
        const char* name;
    } cases[] = {
        {R"({"type":"zulupdate","name":"ZulUpdate","version":"2.0.0.0"})", "ZulUpdate"},
        {R"({"name":"UnRAR.dll","version":"5.40.4.2034"})", "UnRAR.dll"},
        {R"({"type":"zulupdate","version":"2.0.0.0"})", ""},
        {R"({"os":{"name":"ZulUpdate"},"version":"2.0.0.0"})", ""},
        {R"({"name":7,"version":"2.0.0.0"})", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        ElfImageOptions options;
        options.packageJson = c.json;
        writeFile(dir.file("image"), buildElfImage(options));
        EXPECT_EQ(stampedProgramName(dir.file("image")), c.name) << c.json;
    }
    writeFile(dir.file("pe"), buildPeImage(PeImageOptions{}).bytes);
    EXPECT_EQ(stampedProgramName(dir.file("pe")), "") << "a PE version resource names no program";
}

TEST(FileVersion, ParsesAndFormatsVersionTexts) {
    auto parsed = parseFileVersion("5.40.4.2034");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(formatFileVersion(*parsed), "5.40.4.2034");
    // Rejected: empty text, too few parts, a trailing dot, letters, a trailing space, a sign and a
    // part above 65535.
    for (const char* bad :
         {"", "1.2.3", "1.2.3.", "a.b.c.d", "1.2.3.4 ", "-1.2.3.4", "99999.0.0.0"})
        EXPECT_FALSE(parseFileVersion(bad)) << bad;
}

TEST(GetFileVersionStr, GivesTheFourNumbersOrNothing) {
    TempDir dir;
    PeImageOptions library;
    library.fileVersion = {5, 40, 4, 2034};
    writeFile(dir.file("UnRAR.dll"), buildPeImage(library).bytes);
    writeFile(dir.file("notes.txt"), "5.40.4.2034\n");
    EXPECT_EQ(GetFileVersionStr(dir.file("UnRAR.dll")), "5.40.4.2034");
    // A text file holding a version string still gives nothing, so the number has to come from an
    // executable's structure and not from text found in the file.
    EXPECT_EQ(GetFileVersionStr(dir.file("notes.txt")), "");
    EXPECT_EQ(GetFileVersionStr(dir.file("missing.dll")), "");
}
