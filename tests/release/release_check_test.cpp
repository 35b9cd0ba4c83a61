// What a shop decides from a verified release record: whether it belongs to the file asked for,
// whether its version may be installed over the installed one, whether the file is the one it
// describes; and the installation's own record of the version it installed.
#include <gtest/gtest.h>

#include "installed_version.h"
#include "release_check.h"
#include "release_version.h"
#include "sha256.h"
#include "temp_dir.h"

using namespace zul;
using namespace zul::test;

namespace {

// Sets only what the binding and order checks read: path, version and allowance. The digest gets
// the 64 characters a record carries, and the size keeps its default until a test that compares a
// file sets both.
ReleaseRecord recordOf(const std::string& path, std::optional<std::string> version,
                       bool allowance = false) {
    ReleaseRecord record;
    record.path = path;
    record.version = std::move(version);
    record.sha256 = std::string(64, '0');
    record.installableOverNewer = allowance;
    return record;
}

}  // namespace

TEST(ReleaseVersion, OrdersReleasesAndSmallVersionsNumberByNumber) {
    const char* ascending[] = {"1.0.0.0",    "1.0.0.2", "1.0.0.10", "1.2.3.4", "1.2.3.4.7",
                               "1.2.3.4.10", "1.2.3.5", "2.0.0.0",  "10.0.0.0"};
    // Checks each neighbouring pair, eight for the nine entries, so the whole list must be
    // strictly ascending.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_LT(*parseReleaseVersion(ascending[i]), *parseReleaseVersion(ascending[i + 1]));
    }
    // A leading zero gives the same version, and text() returns a five-field version as written.
    EXPECT_EQ(*parseReleaseVersion("01.2.3.4"), *parseReleaseVersion("1.2.3.4"));
    EXPECT_EQ(parseReleaseVersion("1.2.3.4.7")->text(), "1.2.3.4.7");
    // Only four or five fields of plain digits are accepted: empty fields, signs, blanks, a
    // trailing newline, letters and a ten-digit field are all refused.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5.6", "1.2.3.", ".1.2.3", "1..2.3.4", "1.2.3.4\n",
                            " 1.2.3.4", "1.2.3.-4", "1.2.3.x", "1.2.3.1234567890"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseReleaseVersion(bad).has_value());
    }
}

// A record fits a request only when both its path and its version equal the ones asked for; a
// versionless record fits only a versionless request for the same path.
TEST(ReleaseCheck, ARecordBelongsOnlyToTheAddressAndVersionAskedFor) {
    const ReleaseRequest asked{"1.0.0.2/client.rar", "1.0.0.2"};
    EXPECT_FALSE(bindingFault(recordOf("1.0.0.2/client.rar", "1.0.0.2"), asked));
    // An older version's record served at this address, another type's, a record whose version
    // differs from its folder, one without a version.
    EXPECT_TRUE(bindingFault(recordOf("1.0.0.0/client.rar", "1.0.0.0"), asked));
    EXPECT_TRUE(bindingFault(recordOf("1.0.0.2/datasnap.rar", "1.0.0.2"), asked));
    EXPECT_TRUE(bindingFault(recordOf("1.0.0.2/client.rar", "1.0.0.0"), asked));
    EXPECT_TRUE(bindingFault(recordOf("1.0.0.2/client.rar", std::nullopt), asked));
    EXPECT_TRUE(bindingFault(recordOf("flyway.rar", std::nullopt), asked));
    EXPECT_FALSE(bindingFault(recordOf("flyway.rar", std::nullopt), {"flyway.rar", std::nullopt}));
}

TEST(ReleaseCheck, AnOlderVersionIsRefusedUnlessItsRecordAllowsIt) {
    const struct {
        const char* candidate;
        std::optional<std::string> installed;
        bool allowance;
        InstallOrder expected;
    } cases[] = {
        {"1.0.0.2", "1.0.0.2", false, InstallOrder::NotOlder},
        {"1.0.0.3", "1.0.0.2", false, InstallOrder::NotOlder},
        {"1.0.0.2.1", "1.0.0.2", false, InstallOrder::NotOlder},
        {"1.0.0.1", "1.0.0.2", false, InstallOrder::OlderRefused},
        {"1.0.0.2", "1.0.0.2.5", false, InstallOrder::OlderRefused},
        {"1.9.0.0", "2.0.0.0", false, InstallOrder::OlderRefused},
        {"1.0.0.1", "1.0.0.2", true, InstallOrder::OlderAllowed},
        {"1.0.0.1", std::nullopt, false, InstallOrder::NotOlder},
        {"1.0.0.1", "garbage", false, InstallOrder::NotOlder},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.candidate) + " over " + each.installed.value_or("nothing"));
        // The path plays no part in the order, so every case uses x/y.
        EXPECT_EQ(installOrder(recordOf("x/y", each.candidate, each.allowance), each.installed),
                  each.expected);
    }
}

TEST(ReleaseCheck, AFileMatchesOnlyWithTheRecordsSizeAndDigest) {
    TempDir dir;
    // The file is 3 * 1024 * 1024 + 17 = 3145745 bytes, and that size and the real digest of the
    // bytes go into the record.
    const std::string bytes(3 * 1024 * 1024 + 17, 'z');
    writeFile(dir.file("package.rar"), bytes);
    ReleaseRecord record = recordOf("1.2.3.4/client.rar", "1.2.3.4");
    record.size = bytes.size();
    record.sha256 = sha256Hex(bytes);
    EXPECT_TRUE(fileMatchesRecord(record, dir.file("package.rar")));
    std::string changed = bytes;
    // Flipping the low bit of the middle byte keeps the size, so only the digest can refuse this
    // file; the one extra byte below changes the size instead.
    changed[changed.size() / 2] ^= 1;
    writeFile(dir.file("changed.rar"), changed);
    EXPECT_FALSE(fileMatchesRecord(record, dir.file("changed.rar")));
    writeFile(dir.file("longer.rar"), bytes + "x");
    EXPECT_FALSE(fileMatchesRecord(record, dir.file("longer.rar")));
    // A file that does not exist gives false rather than an exception.
    EXPECT_FALSE(fileMatchesRecord(record, dir.file("missing.rar")));
}

// The file holds one line: version, a tab and the version. A missing file, a bare version line, a
// three-field version or a non-numeric one all read as no version.
TEST(InstalledVersion, IsWrittenWholeAndReadBackAndAnythingElseIsNoVersion) {
    TempDir dir;
    const std::string file = dir.file(kInstalledVersionFile);
    EXPECT_FALSE(readInstalledVersion(file).has_value());
    writeInstalledVersion(file, "1.2.3.4.7");
    EXPECT_EQ(readFile(file), "version\t1.2.3.4.7\n");
    EXPECT_EQ(readInstalledVersion(file), "1.2.3.4.7");
    for (const char* bad : {"", "1.2.3.4\n", "version\t1.2.3\n", "version\tnext\n"}) {
        SCOPED_TRACE(bad);
        writeFile(file, bad);
        EXPECT_FALSE(readInstalledVersion(file).has_value());
    }
}
