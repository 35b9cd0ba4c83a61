/*
 * Prepares and runs a Flyway database migration. BuildFlywayCommand reads the [DBSet] settings,
 * with defaults for missing keys, and deciphers the password. When the tool folder passes the
 * trust check, it writes the quoted command to RunSQL.bat there and keeps the password in the
 * object. Execute runs that file through /bin/sh and passes the password only as FLYWAY_PASSWORD,
 * so BuildFlywayCommand must run first for it to be passed. RunCommand checks trust again, logs
 * the exit code and every output line with the password masked, and succeeds only on exit code 0
 * with no line containing ERROR.
 */
#include "flyway_migration.h"

#include <sys/stat.h>

#include <QStringList>

#include "database_defaults.h"
#include "dos_command.h"
#include "file_status.h"
#include "password_cipher.h"
#include "profile_file.h"
#include "shell_quote.h"
#include "trusted_folder.h"
#include "whole_file.h"

namespace zul {
namespace {

// Written over the password wherever it shows up in logged output.
const std::u16string kPasswordMask = u"密码不给看";

// The search resumes after the inserted text, so a replacement containing the searched text is not
// scanned again: replacing "a" with "aa" in "a" stops after one step. Masked never passes an empty
// password.
void replaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
    for (size_t at = text.find(from); at != std::u16string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::u16string decimal(int32_t value) {
    return utf8ToUtf16(std::to_string(value));
}

}  // namespace

FlywayMigration::FlywayMigration(std::u16string updaterDirectory, std::u16string dbIniFileName,
                                 CodePage codePage, LogFunction showLog, std::string toolMountPoint)
    : updaterDirectory_(std::move(updaterDirectory)),
      dbIniFileName_(std::move(dbIniFileName)),
      codePage_(std::move(codePage)),
      showLog_(std::move(showLog)),
      toolMountPoint_(std::move(toolMountPoint)) {}

// Problems other than the first two get the third reason text; every refusal is logged and returns
// false.
bool FlywayMigration::ToolPathTrusted(const std::u16string& path) const {
    const FolderTrust trust = checkTrustedPath(codePage_.encode(path), toolMountPoint_);
    if (trust.trusted()) return true;
    const char16_t* why = trust.problem == FolderTrust::Problem::OtherOwner ? u"属于其他用户"
                          : trust.problem == FolderTrust::Problem::WritableByOthers
                              ? u"组或其他用户可写"
                              : u"不是文件夹";
    showLog_(u"[错误]Flyway文件夹不安全,不写入也不执行:" + codePage_.decode(trust.path) + u" (" +
             why + u")");
    return false;
}

bool FlywayMigration::FlywayExists(const std::u16string& folder) const {
    return isRegularFile(codePage_.encode(folder + u"flyway/flyway"));
}

// The key comes from DBPwdKey in the same section, with a built-in fallback when that key is
// absent.
std::u16string FlywayMigration::DecryptPassword(const std::u16string& text) const {
    const ProfileFile settings(codePage_.encode(dbIniFileName_), codePage_);
    const std::u16string key = settings.readString(kDatabaseSection, u"DBPwdKey", u"quill");
    return TZulSystem(codePage_).VaultDecry(text, key);
}

FlywayMigration::DatabaseSettings FlywayMigration::ReadDatabaseSettings() const {
    const ProfileFile settings(codePage_.encode(dbIniFileName_), codePage_);
    return {settings.readString(kDatabaseSection, u"DBHost", kDefaultDBHost),
            settings.readString(kDatabaseSection, u"DBUser", kDefaultDBUser),
            settings.readString(kDatabaseSection, u"DBPwd", kDefaultDBPwd)};
}

// The tool's command with every value quoted; the password is not part of it.
std::u16string FlywayMigration::MigrationCommand(const std::u16string& toolFolder,
                                                 const DatabaseSettings& settings) const {
    return shellQuote(toolFolder + u"flyway/flyway") + u"  -url=jdbc:jtds:sqlserver://" +
           shellQuote(settings.host) + u" -user=" + shellQuote(settings.user) +
           u" -baselineOnMigrate=true -encoding=GBK -locations=filesystem:" +
           shellQuote(updaterDirectory_ + u"sql") + u" -sqlMigrationSuffix=txt migrate";
}

std::u16string FlywayMigration::BuildFlywayCommand(const std::u16string& toolFolder) {
    const DatabaseSettings settings = ReadDatabaseSettings();
    std::u16string password = DecryptPassword(settings.encipheredPassword);
    const std::u16string command = MigrationCommand(toolFolder, settings);
    const std::u16string batchPath = toolFolder + u"RunSQL.bat";
    showLog_(batchPath);
    // An untrusted folder still yields the path, but nothing is written and no password is kept,
    // and RunCommand's own trust check then refuses to run it.
    if (!ToolPathTrusted(toolFolder)) return batchPath;
    // Owner only: the file names the database and its user.
    writeWholeFile(codePage_.encode(batchPath), codePage_.encode(command) + "\n", S_IRWXU);
    // The password is kept only after the file is written, so Execute passes it only for a file
    // this object wrote.
    password_ = std::move(password);
    hasPassword_ = true;
    return batchPath;
}

int32_t FlywayMigration::Execute(const std::u16string& batchPath,
                                 std::vector<std::u16string>& output) const {
    // A path without "/" would be looked up in PATH by the shell.
    const std::u16string path =
        batchPath.find(u'/') == std::u16string::npos ? u"./" + batchPath : batchPath;
    TDosCommand runner(codePage_);
    QStringList lines;
    // The shell echoes each line of the batch file as it reads it (-v), the way the batch
    // interpreter echoes its commands: the output then opens with the migration command exactly
    // as the file holds it, which holds no password.
    runner.SetCommandLine(QStringLiteral("/bin/sh -v ") +
                          QString::fromStdU16String(shellQuote(path)));
    runner.SetOutputLines(&lines);
    if (hasPassword_)
        runner.AddEnvironmentVariable("FLYWAY_PASSWORD", QString::fromStdU16String(password_));
    const int32_t exitCode = runner.Execute2();
    for (const QString& line : lines) output.push_back(line.toStdU16String());
    return exitCode;
}

std::u16string FlywayMigration::Masked(std::u16string line) const {
    if (!password_.empty()) replaceAll(line, password_, kPasswordMask);
    // One fixed word is masked in every line as well.
    replaceAll(line, u"lantrix", kPasswordMask);
    return line;
}

bool FlywayMigration::RunCommand(const std::u16string& commandLine) {
    // "/opt/t/RunSQL.bat" gives "/opt/t/"; a path without "/" gives an empty folder, since npos +
    // 1 is 0.
    const std::u16string toolFolder = commandLine.substr(0, commandLine.rfind(u'/') + 1);
    if (!ToolPathTrusted(commandLine) || !ToolPathTrusted(toolFolder + u"flyway/flyway"))
        return false;
    showLog_(u"执行命令:" + commandLine);
    bool success = false;
    bool sawError = false;
    try {
        std::vector<std::u16string> output;
        const int32_t exitCode = Execute(commandLine, output);
        showLog_(u"ExitCode:" + decimal(exitCode));
        for (const std::u16string& line : output) showLog_(Masked(line));
        // A line containing ERROR makes the run fail even when the exit code is 0.
        for (const std::u16string& line : output)
            sawError = sawError || line.find(u"ERROR") != std::u16string::npos;
        success = exitCode == 0;
        if (success) showLog_(u"执行命令成功.");
    } catch (const std::exception& error) {
        showLog_(u"运行错误:" + codePage_.decode(error.what()));
        success = false;
    }
    if (sawError) {
        showLog_(u"SQL执行行错误...");
        success = false;
    }
    return success;
}

}  // namespace zul
