#pragma once
// A migration set-up in a temporary folder: an updater directory and a tool folder whose names
// hold a blank, a quote and a $, the database settings file, a stand-in migration tool that
// records its arguments and its FLYWAY_PASSWORD, and a log that collects every line. The
// temporary folder stands for the mount point where the tool folder's trust check ends.
#include <string>
#include <vector>

#include "code_page.h"
#include "flyway_migration.h"
#include "temp_dir.h"

namespace zul::test {

class MigrationFixture {
public:
    explicit MigrationFixture(CodePage codePage = CodePage("UTF-8"));

    // Writes section DBSet with the given keys (name, value), in the code page.
    void writeDatabaseSettings(const std::vector<std::pair<std::u16string, std::u16string>>& keys);
    // Installs <tool folder>flyway/flyway: it records, then runs `answer` (shell text).
    void installStandIn(const std::string& answer);

    // Build and run as the update run does; returns RunCommand's result.
    bool buildAndRun();

    // The stand-in's records: its arguments (bytes, one per entry), its FLYWAY_PASSWORD and
    // whether that variable was set at all.
    std::vector<std::string> recordedArguments() const;
    std::string recordedPassword() const;
    bool passwordVariableWasSet() const;
    bool standInRan() const;

    std::string bytesOf(const std::u16string& path) const { return codePage.encode(path); }

    TempDir temp;
    CodePage codePage;
    std::u16string updaterDirectory;  // ends in "/"
    std::u16string toolFolder;        // ends in "/"
    std::u16string iniPath;
    std::vector<std::u16string> log;
    // When set, logging a line that starts with it fails as a locked log file would.
    std::u16string failLogLinesStartingWith;
    FlywayMigration migration;
};

// Enciphers a password (bytes in the code page) as the configuration stores it, with openssl.
std::u16string storedPassword(const std::string& passwordBytes, const std::string& key = "quill");

}  // namespace zul::test
