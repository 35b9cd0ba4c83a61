/*
 * Tests ProfileFile, which reads and writes sections and keys of INI-style text files in a given
 * CodePage. Reads match section and key names regardless of case, trim spaces, use the first
 * section and first key of a name, and fall back to the caller's default for a missing file,
 * section or key and for text that is no valid number. Writes change only the affected line, add a
 * key after the last one of its section and a new section at the end, give a new file the
 * requested mode while an existing one keeps its own, and throw ProfileWriteError for links and
 * places that cannot be written.
 */
#include "profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

using zul::CodePage;
using zul::ProfileFile;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {
// Most tests use UTF-8, so the bytes in the file equal the text.
ProfileFile utf8File(const std::string& path) {
    return ProfileFile(path, CodePage("UTF-8"));
}
}  // namespace

TEST(ProfileFile, MissingFileSectionOrKeyGivesTheDefault) {
    TempDir dir;
    ProfileFile missing = utf8File(dir.file("none.ini"));
    // Without a file every read returns its default and keyExists is false.
    EXPECT_EQ(missing.readString(u"Option", u"UpdateType", u"Client"), u"Client");
    EXPECT_EQ(missing.readInteger(u"Option", u"PartCount", 5), 5);
    EXPECT_FALSE(missing.keyExists(u"Option", u"PartCount"));
    writeFile(dir.file("a.ini"), "[Other]\nPartCount=7\n");
    ProfileFile other = utf8File(dir.file("a.ini"));
    EXPECT_EQ(other.readInteger(u"Option", u"PartCount", 5), 5);
    EXPECT_EQ(other.readInteger(u"Other", u"Missing", 3), 3);
}

TEST(ProfileFile, GarbageDuplicatesAndOddCase) {
    TempDir dir;
    writeFile(dir.file("a.ini"),
              "garbage before any section\r\n"
              "key=outside\r\n"
              "[oPTION]\r\n"
              "this line has no equals sign\r\n"
              "  updatetype  =  DataSnap  \r\n"
              "UPDATETYPE=second\r\n"
              "=no key\r\n"
              "[Option]\r\n"
              "HttpServer=http://later/\r\n");
    ProfileFile file = utf8File(dir.file("a.ini"));
    // [oPTION] matches Option, the key matches despite case and surrounding spaces, and the first
    // UPDATETYPE wins over the later one.
    EXPECT_EQ(file.readString(u"Option", u"UpdateType", u""), u"DataSnap");
    // Only the first section of a name counts.
    EXPECT_EQ(file.readString(u"Option", u"HttpServer", u"dflt"), u"dflt");
    // key=outside comes before any section and so belongs to none.
    EXPECT_FALSE(file.keyExists(u"Option", u"key"));
}

TEST(ProfileFile, IntegersAndBooleans) {
    // Only hexadecimal text keeps a 32-bit pattern; decimal text beyond the range is no integer.
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {{"12", 12},
                 {"-3", -3},
                 {"0x1F", 31},
                 {"0X10", 16},
                 {"0x", 9},
                 {"abc", 9},
                 {"12abc", 9},
                 {"", 9},
                 {"$10", 16},
                 {" 42 ", 42},
                 {"99999999999", 9},
                 {"0xFFFFFFFF", -1},
                 {"$80000000", INT32_MIN},
                 {"2147483647", INT32_MAX},
                 {"-2147483648", INT32_MIN},
                 {"2147483648", 9},
                 {"4294967295", 9},
                 {"-2147483649", 9},
                 {"0x100000000", 9}};
    TempDir dir;
    // Each text gets a fresh file and 9 is the default, so 9 in the table means the text was
    // rejected: "0x" alone, trailing letters, empty text and decimal outside the signed range all
    // fall back, while surrounding spaces are trimmed.
    for (const Case& c : cases) {
        writeFile(dir.file("a.ini"), std::string("[S]\nK=") + c.text + "\n");
        EXPECT_EQ(utf8File(dir.file("a.ini")).readInteger(u"S", u"K", 9), c.expected) << c.text;
    }
    writeFile(dir.file("b.ini"), "[S]\nT=2\nF=0\nX=yes\n");
    ProfileFile b = utf8File(dir.file("b.ini"));
    // A nonzero number reads as true and 0 as false; text that is no number gives the default, as
    // X=yes shows with both defaults.
    EXPECT_TRUE(b.readBool(u"S", u"T", false));
    EXPECT_FALSE(b.readBool(u"S", u"F", true));
    EXPECT_TRUE(b.readBool(u"S", u"X", true));
    EXPECT_FALSE(b.readBool(u"S", u"X", false));
    writeFile(dir.file("c.ini"), "[S]\nBig=8589934592\n");
    // 8589934592 is 2^33, beyond 32 bits, and readInt64 keeps it whole.
    EXPECT_EQ(utf8File(dir.file("c.ini")).readInt64(u"S", u"Big", 0), 8589934592LL);
}

TEST(ProfileFile, ValuesAreCutAt2047Characters) {
    TempDir dir;
    writeFile(dir.file("a.ini"), "[S]\nK=" + std::string(3000, 'x') + "\n");
    // All 3000 characters are in the file; the read keeps the first 2047 and drops the rest rather
    // than failing.
    EXPECT_EQ(utf8File(dir.file("a.ini")).readString(u"S", u"K", u"").size(), 2047u);
}

TEST(ProfileFile, WriteKeepsEveryOtherLineByteForByte) {
    TempDir dir;
    const std::string before =
        "; comment\r\n[Option]\r\nUpdateType = Client \r\n\r\nodd line\r\n[DBSet]\nDBUser=sa\n";
    writeFile(dir.file("a.ini"), before);
    ProfileFile file = utf8File(dir.file("a.ini"));
    // Names differ in case from the file's; the rewritten line keeps the file's spelling
    // UpdateType and its CRLF ending but loses the spaces around =, while the LF-only lines of
    // [DBSet] stay as they were.
    file.writeString(u"option", u"UPDATETYPE", u"DataSnap");
    EXPECT_EQ(
        readFile(dir.file("a.ini")),
        "; comment\r\n[Option]\r\nUpdateType=DataSnap\r\n\r\nodd line\r\n[DBSet]\nDBUser=sa\n");
    file.writeString(u"Option", u"PartCount", u"7");  // added after the last key of its section
    file.writeString(u"New", u"Key", u"v");           // a new section at the end
    // New lines use CRLF even after the LF-only section, and PartCount goes right after
    // UpdateType, before the blank line.
    EXPECT_EQ(readFile(dir.file("a.ini")),
              "; comment\r\n[Option]\r\nUpdateType=DataSnap\r\nPartCount=7\r\n\r\nodd line\r\n"
              "[DBSet]\nDBUser=sa\n[New]\r\nKey=v\r\n");
}

TEST(ProfileFile, WriteCreatesTheFileInItsCodePageAndKeepsValuesOnOneLine) {
    TempDir dir;
    ProfileFile file(dir.file("a.ini"), CodePage("CP936"));
    file.writeString(u"Option", u"DataSnapFileName", u"斐络Snap服务器.exe");
    // The value holds line breaks and a section header; the final read of HttpServer shows no new
    // section or key came of it.
    file.writeString(u"Ver", u"SystemSVersion", u"7\n[Option]\nHttpServer=x");
    std::string bytes = readFile(dir.file("a.ini"));
    // A new file starts with the first section written.
    EXPECT_EQ(bytes.substr(0, 10), "[Option]\r\n");
    EXPECT_NE(bytes.find(CodePage("CP936").encode(u"斐络Snap服务器.exe")), std::string::npos);
    EXPECT_EQ(file.readString(u"Option", u"DataSnapFileName", u""), u"斐络Snap服务器.exe");
    EXPECT_EQ(file.readString(u"Option", u"HttpServer", u"none"), u"none");
}

TEST(ProfileFile, RefusedWriteNamesTheFileAndLeavesItAlone) {
    if (::geteuid() == 0) {
        // root passes permission checks; a path below a regular file fails for everyone.
        TempDir dir;
        writeFile(dir.file("plain"), "x");
        ProfileFile file = utf8File(dir.file("plain") + "/a.ini");
        try {
            file.writeString(u"S", u"K", u"v");
            FAIL() << "write below a file succeeded";
        } catch (const zul::ProfileWriteError& e) {
            EXPECT_NE(std::string(e.what()).find(dir.file("plain") + "/a.ini"), std::string::npos);
        }
        return;
    }
    TempDir dir;
    // The folder and the file are both made read-only, so the file can be neither rewritten nor
    // replaced, and its old contents must stay.
    writeFile(dir.file("a.ini"), "[S]\nK=old\n");
    ::chmod(dir.dir().c_str(), 0555);
    ::chmod(dir.file("a.ini").c_str(), 0444);
    ProfileFile file = utf8File(dir.file("a.ini"));
    EXPECT_THROW(file.writeString(u"S", u"K", u"new"), zul::ProfileWriteError);
    EXPECT_EQ(readFile(dir.file("a.ini")), "[S]\nK=old\n");
}

// A file that holds secrets is created readable by its owner only; an existing file keeps the
// mode its administrator gave it.
TEST(ProfileFile, NewFileGetsTheRequestedModeAndAnExistingOneKeepsItsOwn) {
    TempDir dir;
    ::umask(022);
    ProfileFile secret(dir.file("secret.ini"), CodePage("UTF-8"), 0600);
    secret.writeString(u"DBSet", u"DBPwd", u"3D3C9FDF48E98BC2");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("secret.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    writeFile(dir.file("shared.ini"), "[DBSet]\n");
    ASSERT_EQ(::chmod(dir.file("shared.ini").c_str(), 0640), 0);
    // The same 0600 request on a file already at 0640 leaves 0640.
    ProfileFile(dir.file("shared.ini"), CodePage("UTF-8"), 0600).writeString(u"DBSet", u"A", u"1");
    ASSERT_EQ(::stat(dir.file("shared.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A link planted at the file's name is neither followed nor replaced: the write is refused.
TEST(ProfileFile, LinkAtTheFileIsRefusedAndTheTargetLeftAlone) {
    TempDir dir;
    writeFile(dir.file("victim"), "keep");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("planted.ini").c_str()), 0);
    ProfileFile planted = utf8File(dir.file("planted.ini"));
    try {
        planted.writeString(u"Option", u"A", u"1");
        FAIL() << "no error";
    } catch (const zul::ProfileWriteError& error) {
        // The message must say the path is a symbolic link and name it.
        EXPECT_NE(std::string(error.what()).find("symbolic link"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("planted.ini"), std::string::npos);
    }
    EXPECT_EQ(readFile(dir.file("victim")), "keep");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("planted.ini").c_str(), &st), 0);
    // The link itself is still there, not replaced by a regular file.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
