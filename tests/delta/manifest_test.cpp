// The manifest's text: what it carries from the publisher to the updater, and the manifests it
// refuses, because a manifest that covers the package wrongly must not lead a rebuild astray.
#include <gtest/gtest.h>

#include "package_manifest.h"
#include "sha256.h"

using namespace zul;

namespace {

const std::string kA = sha256Hex("a");
const std::string kB = sha256Hex("b");

std::string manifest(const std::string& body, const std::string& format = "1") {
    return "ZulUpdate-Manifest\t" + format + "\npackage\t30\t" + kA + "\n" + body;
}

}  // namespace

TEST(PackageManifest, TextRoundTripsWithEntriesHeadersAndPatches) {
    // Header bytes carried in the text, with tabs, line ends and zero bytes among them.
    const std::string header("\0\t\nRar!\r\n\xff", 10);
    PackageManifest written;
    written.packageSize = 30;
    written.packageSha256 = kA;
    written.pieces = {
        {0, 10, kB, {}, header}, {10, 15, kA, "bin/程序 1.so", {}}, {25, 5, kB, {}, {}}};
    written.patches = {{"bin/程序 1.so", kB, 7, kA, "client.rar.patches/x.zst"}};
    const PackageManifest read = parseManifest(manifestText(written));
    EXPECT_EQ(read.packageSize, 30u);
    EXPECT_EQ(read.packageSha256, kA);
    ASSERT_EQ(read.pieces.size(), 3u);
    EXPECT_EQ(read.pieces[1].entry, "bin/程序 1.so");
    EXPECT_EQ(read.pieces[1].offset, 10u);
    EXPECT_TRUE(read.pieces[2].entry.empty());
    EXPECT_EQ(read.pieces[0].bytes, header);
    EXPECT_TRUE(read.pieces[1].bytes.empty());
    EXPECT_TRUE(read.pieces[2].bytes.empty());
    EXPECT_EQ(manifestText(written).substr(0, 23), "ZulUpdate-Manifest\t1.1\n");
    ASSERT_EQ(read.patches.size(), 1u);
    EXPECT_EQ(read.patches[0].fromSha256, kB);
    EXPECT_EQ(read.patches[0].size, 7u);
    EXPECT_EQ(read.patches[0].path, "client.rar.patches/x.zst");
}

// A later minor format, lines of a kind this updater does not know, more fields than it reads
// and CRLF line ends are all read.
TEST(PackageManifest, UnknownKindsAndFieldsAreIgnored) {
    const std::string text = "ZulUpdate-Manifest\t1.4\r\npackage\t30\t" + kA +
                             "\tlater-field\r\nsignature-hint\tx\r\npiece\t0\t30\t" + kB +
                             "\tfile\textra\r\n";
    const PackageManifest read = parseManifest(text);
    ASSERT_EQ(read.pieces.size(), 1u);
    EXPECT_EQ(read.pieces[0].entry, "file");
}

TEST(PackageManifest, RefusesWhatCannotDescribeThePackage) {
    const std::string piece = "piece\t0\t30\t" + kB + "\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not a manifest", "<html>404</html>"},
        {"another major format", manifest(piece, "2")},
        {"no package line", "ZulUpdate-Manifest\t1\n" + piece},
        {"a gap", manifest("piece\t0\t10\t" + kB + "\npiece\t11\t19\t" + kB + "\n")},
        {"an overlap", manifest("piece\t0\t10\t" + kB + "\npiece\t9\t21\t" + kB + "\n")},
        {"short of the end", manifest("piece\t0\t29\t" + kB + "\n")},
        {"beyond the end", manifest("piece\t0\t31\t" + kB + "\n")},
        {"a huge size", manifest("piece\t0\t18446744073709551615\t" + kB + "\n")},
        {"a bad digest", manifest("piece\t0\t30\t" + kB.substr(1) + "\n")},
        {"an upper-case digest", manifest("piece\t0\t30\t" + std::string(64, 'A') + "\n")},
        {"a negative number", manifest("piece\t0\t-30\t" + kB + "\n")},
        {"a short patch line", manifest(piece + "patch\tfile\t" + kA + "\t5\n")},
        {"a patch path climbing out",
         manifest(piece + "patch\tf\t" + kA + "\t5\t" + kB + "\t../x\n")},
        {"bytes that are not base64", manifest(piece + "bytes\t0\t****\n")},
        {"base64 with spaces in it", manifest(piece + "bytes\t0\tYW  Jj\n")},
        {"bytes of another size than their piece", manifest(piece + "bytes\t0\tYWJj\n")},
        {"bytes where no piece starts",
         manifest("piece\t0\t27\t" + kB + "\npiece\t27\t3\t" + kB + "\nbytes\t1\tYWJj\n")},
        {"an absolute patch path",
         manifest(piece + "patch\tf\t" + kA + "\t5\t" + kB + "\t/etc/x\n")},
        {"a piece of no bytes",
         manifest("piece\t0\t30\t" + kB + "\tf\npiece\t30\t0\t" + kB + "\n")},
        {"an entry named twice",
         manifest("piece\t0\t15\t" + kB + "\tf\npiece\t15\t15\t" + kB + "\tf\n")},
        {"a patch listed twice", manifest(piece + "patch\tf\t" + kA + "\t5\t" + kB +
                                          "\tp1\npatch\tf\t" + kA + "\t6\t" + kA + "\tp2\n")},
        {"bytes given twice", manifest("piece\t0\t3\t" + kB + "\npiece\t3\t27\t" + kB +
                                       "\tf\nbytes\t0\tYWJj\nbytes\t0\tYWJj\n")},
        {"a second package line", manifest(piece + "package\t30\t" + kB + "\n")},
        {"more than 1 MiB and 1 % of its package",
         manifest(piece + "note\t" + std::string((1 << 20) + 1, 'x') + "\n")},
        {"more than the bound of any package",
         "ZulUpdate-Manifest\t1\npackage\t18446744073709551615\t" + kA + "\n" + piece +
             std::string(kMaxManifestBytes, '\n')},
    };
    for (const auto& c : cases) EXPECT_THROW(parseManifest(c.text), ManifestError) << c.what;
}

// The bound follows the package: 1 MiB and 1 % of it, at most kMaxManifestBytes. Patches listed
// for different old files of one entry, and unknown lines, are no duplicates.
TEST(PackageManifest, TheSizeBoundFollowsThePackage) {
    EXPECT_EQ(manifestSizeBound(0), 1u << 20);
    EXPECT_EQ(manifestSizeBound(300u << 20), (1u << 20) + (3u << 20));
    EXPECT_EQ(manifestSizeBound(UINT64_MAX), kMaxManifestBytes);
    const std::string text = manifest("piece\t0\t30\t" + kB + "\tf\npatch\tf\t" + kA + "\t5\t" +
                                      kB + "\tp1\npatch\tf\t" + kB + "\t5\t" + kB +
                                      "\tp2\nlater\tf\nlater\tf\n" + std::string(900000, '\n'));
    EXPECT_EQ(parseManifest(text).patches.size(), 2u);
}

// What the server wrote reaches the log only cut short and without control characters: a field
// of a megabyte with terminal escapes and bare CRs in it is quoted in a few dozen characters.
TEST(PackageManifest, ServerTextInItsErrorsIsCutAndClean) {
    const std::string field = "12\x1b[2J\r[信息]forged" + std::string(800000, '7');
    for (const std::string& text : {manifest("piece\t" + field + "\t30\t" + kB + "\n"),
                                    manifest("piece\t0\t30\t" + kB + "\n" + "patch\tf\t" + kA +
                                             "\t5\t" + kB + "\t../" + field + "\n"),
                                    manifest("piece\t0\t30\t" + field + "\n")}) {
        try {
            parseManifest(text);
            ADD_FAILURE() << "read";
        } catch (const ManifestError& error) {
            const std::string what = error.what();
            EXPECT_LT(what.size(), 100u) << what;
            EXPECT_EQ(what.find_first_of("\x1b\r\n"), std::string::npos) << what;
        }
    }
}

TEST(PackageManifest, PatchPathsStayBelowTheirFolder) {
    EXPECT_TRUE(isSafePatchPath("client.rar.patches/ab-cd.zst"));
    EXPECT_TRUE(isSafePatchPath("p.zst"));
    for (const char* path : {"", "/x", "a/../b", "a//b", "a/", "./a", "a\\b", "a?b", "a\x01"})
        EXPECT_FALSE(isSafePatchPath(path)) << path;
}

TEST(PackageManifest, EntryNamesStayBelowTheInstallation) {
    for (const char* name : {"a", "bin/程序 1.so", "a/b/c.txt", "..a", "a..", "%#?"})
        EXPECT_TRUE(isSafeEntryName(name)) << name;
    for (const char* name : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a/", "a/.."})
        EXPECT_FALSE(isSafeEntryName(name)) << name;
}
