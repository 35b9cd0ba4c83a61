#pragma once
// The migration run: the test whether the migration tool is installed, the migration command
// with its batch file "RunSQL.bat", the run of that file with its output logged and judged,
// and the deciphering of the stored database password.
//
// Paths are text (UTF-16) and become file names in the ANSI code page. The tool's start
// script is <tool folder>flyway/flyway. The batch file holds the command for /bin/sh with
// every value quoted, and no password: the deciphered password reaches the tool only through
// its environment variable FLYWAY_PASSWORD, and it is masked, like the fixed text "lantrix",
// in every logged output line. The batch file is readable by its owner only.
//
// The tool folder is trusted only when it and every folder above it, up to the mount point of
// its file system, belong to root or the updater's user and are not writable by group or
// others (trusted_folder.h): nothing is written into it or run from it otherwise.
//
// The cipher key is a setting: ZulUpdateDataBase.Ini, section DBSet, key DBPwdKey, read with
// the default "quill" and never written or logged by the updater.
#include <cstdint>
#include <functional>
#include <string>

#include "code_page.h"

namespace zul {

class FlywayMigration {
public:
    using LogFunction = std::function<void(const std::u16string&)>;

    // updaterDirectory ends in "/"; dbIniFileName is the path of ZulUpdateDataBase.Ini;
    // showLog receives every log line, in order; toolMountPoint is the mount point of the
    // tool folder's file system (bytes, "" for "/"), where the trust check ends.
    FlywayMigration(std::u16string updaterDirectory, std::u16string dbIniFileName,
                    CodePage codePage, LogFunction showLog, std::string toolMountPoint = {});

    // True when `path` (the tool folder or a file in it) may be written to or run from; else
    // logs why not and returns false.
    bool ToolPathTrusted(const std::u16string& path) const;

    // True when folder + "flyway/flyway" is a file (a folder of that name does not count).
    bool FlywayExists(const std::u16string& folder) const;

    // Reads the database settings, deciphers the password, writes toolFolder + "RunSQL.bat"
    // and returns its path. HexError from the password escapes before anything is written;
    // a batch file that cannot be written raises std::system_error naming it. In a tool
    // folder that is not trusted nothing is written (RunCommand then refuses to run).
    std::u16string BuildFlywayCommand(const std::u16string& toolFolder);

    // Runs the batch file at `commandLine` (quoted, so its path is one word) and logs the
    // exit code and the output; true only for exit code 0 and no "ERROR" in the output. The
    // password of the last BuildFlywayCommand is handed over as FLYWAY_PASSWORD. Nothing runs
    // when the batch file, the tool's start script or their folders are not trusted.
    bool RunCommand(const std::u16string& commandLine);

    // The stored password deciphered with the configured key (DBPwdKey, default "quill").
    std::u16string DecryptPassword(const std::u16string& text) const;

private:
    struct DatabaseSettings {
        std::u16string host, user, encipheredPassword;
    };
    DatabaseSettings ReadDatabaseSettings() const;
    std::u16string MigrationCommand(const std::u16string& toolFolder,
                                    const DatabaseSettings& settings) const;
    int32_t Execute(const std::u16string& batchPath, std::vector<std::u16string>& output) const;
    std::u16string Masked(std::u16string line) const;

    std::u16string updaterDirectory_;
    std::u16string dbIniFileName_;
    CodePage codePage_;
    LogFunction showLog_;
    std::string toolMountPoint_;
    std::u16string password_;
    bool hasPassword_ = false;
};

}  // namespace zul
