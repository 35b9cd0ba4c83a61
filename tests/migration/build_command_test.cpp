// The tool test, the migration command and its batch file, the password and its key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "migration_fixture.h"
#include "vault_des.h"

using zul::test::MigrationFixture;
using zul::test::readFile;
using zul::test::storedPassword;
using zul::test::writeFile;

namespace {

// Keeps only the permission, setuid, setgid and sticky bits, so results compare directly with
// values like 0700.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

std::string utf8(const std::u16string& text) {
    return zul::utf16ToUtf8(text);
}

}  // namespace

TEST(FlywayExists, OnlyAFileCounts) {
    MigrationFixture f;  // the tool folder holds an empty folder "flyway"
    EXPECT_FALSE(f.migration.FlywayExists(f.toolFolder));
    std::filesystem::create_directory(f.bytesOf(f.toolFolder + u"flyway/flyway"));
    EXPECT_FALSE(f.migration.FlywayExists(f.toolFolder));  // a folder of that name
    // The folder must go first, because installStandIn writes a file at that same path.
    std::filesystem::remove(f.bytesOf(f.toolFolder + u"flyway/flyway"));
    f.installStandIn("exit 0");
    EXPECT_TRUE(f.migration.FlywayExists(f.toolFolder));
    EXPECT_FALSE(f.migration.FlywayExists(f.updaterDirectory));
}

TEST(BuildFlywayCommand, WritesTheQuotedCommandWithoutPassword) {
    MigrationFixture f;
    f.writeDatabaseSettings({{u"DBPwd", storedPassword("Sa@Zul2024!")}});  // host, user: defaults
    const std::string batch = f.bytesOf(f.toolFolder + u"RunSQL.bat");
    writeFile(batch, "an older command\r\n");
    ::chmod(batch.c_str(), 0644);

    EXPECT_EQ(f.migration.BuildFlywayCommand(f.toolFolder), f.toolFolder + u"RunSQL.bat");

    const std::string root = f.temp.dir();
    // Each path is wrapped in single quotes, and the quote inside the updater directory's name
    // becomes '\'' so blanks and $ stay literal. The password appears nowhere in the command.
    EXPECT_EQ(readFile(batch),
              "'" + root +
                  "斐络 更新 $x/flyway/flyway'"
                  "  -url=jdbc:jtds:sqlserver://'127.0.0.1:1433/ZULSTOREDB' -user='sa'"
                  " -baselineOnMigrate=true -encoding=GBK"
                  " -locations=filesystem:'" +
                  root +
                  "server $HOME '\\''dir'\\''/sql'"
                  " -sqlMigrationSuffix=txt migrate\n");
    // The existing 0644 file comes back owner-only.
    EXPECT_EQ(modeOf(batch), 0700u);
    // The log gets the batch path once. Afterwards the tool folder holds just its flyway folder
    // and the batch file.
    EXPECT_EQ(f.log, std::vector<std::u16string>{f.toolFolder + u"RunSQL.bat"});
    // Nothing but the batch file appeared (no temporary file left behind).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.bytesOf(f.toolFolder)), {}), 2);
}

TEST(BuildFlywayCommand, NonHexDigitInStoredPasswordEscapesBeforeAnythingIsWritten) {
    MigrationFixture f;
    // The G makes the value unreadable as hex. The old batch content and an empty log show that
    // nothing is written before the password is decoded.
    f.writeDatabaseSettings({{u"DBPwd", u"3D58A0F4B9E1C6DG"}});
    const std::string batch = f.bytesOf(f.toolFolder + u"RunSQL.bat");
    writeFile(batch, "kept\n");
    try {
        f.migration.BuildFlywayCommand(f.toolFolder);
        ADD_FAILURE() << "no error";
    } catch (const zul::HexError& error) {
        EXPECT_STREQ(error.what(), "错误：不是十六进制的字符串！");
    }
    EXPECT_EQ(readFile(batch), "kept\n");
    EXPECT_TRUE(f.log.empty());
}

TEST(BuildFlywayCommand, MissingToolFolderRaisesNamingTheFile) {
    MigrationFixture f;
    const std::u16string missing = f.toolFolder + u"missing/";
    try {
        f.migration.BuildFlywayCommand(missing);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        // The error text must contain the batch file's full path in UTF-8.
        EXPECT_NE(std::string(error.what()).find(utf8(missing + u"RunSQL.bat")), std::string::npos)
            << error.what();
    }
}

TEST(DecryptPassword, KeyIsTheSettingDBPwdKeyWithDefaultQuill) {
    MigrationFixture f;
    // With no settings file written, the default key decodes a password enciphered with quill.
    EXPECT_EQ(f.migration.DecryptPassword(storedPassword("s3cret")), u"s3cret");

    // A DBPwdKey setting makes the run decode with otherKey. The settings file must stay byte for
    // byte the same, and no log line may name the key.
    f.writeDatabaseSettings(
        {{u"DBPwdKey", u"otherKey"}, {u"DBPwd", storedPassword("s3cret", "otherKey")}});
    const std::string settingsBefore = readFile(f.bytesOf(f.iniPath));
    f.installStandIn("exit 0");
    EXPECT_TRUE(f.buildAndRun());
    EXPECT_EQ(f.recordedPassword(), "s3cret");
    EXPECT_EQ(readFile(f.bytesOf(f.iniPath)), settingsBefore);  // nothing written back
    for (const auto& line : f.log) EXPECT_EQ(line.find(u"otherKey"), std::u16string::npos);
}
