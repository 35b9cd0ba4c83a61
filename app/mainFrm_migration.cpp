// Database migration: the tool test, the migration command with its batch file, its run, and the
// deciphering of the stored password, on the migration component.
#include "flyway_migration.h"
#include "mainFrm.h"
#include "mainFrm_shared.h"

namespace zul {

// One migration object for the window's life: the run uses the password of the last command built.
FlywayMigration& TfrmMain::migration() {
    if (!migration_)
        migration_ = std::make_unique<FlywayMigration>(
            utf8ToUtf16(context_.updaterDirectory), utf8ToUtf16(DBIniFileName), context_.codePage,
            [this](const std::u16string& line) { ShowLog(qs(line)); });
    return *migration_;
}

bool TfrmMain::FlywayExists(const std::string& folder) { return migration().FlywayExists(utf8ToUtf16(folder)); }

std::string TfrmMain::BuildFlywayCommand(const std::string& toolFolder) {
    return utf16ToUtf8(migration().BuildFlywayCommand(utf8ToUtf16(toolFolder)));
}

bool TfrmMain::RunCommand(const std::string& commandLine) {
    return migration().RunCommand(utf8ToUtf16(commandLine));
}

QString TfrmMain::DecryptPassword(const QString& stored) { return qs(migration().DecryptPassword(u16(stored))); }

}  // namespace zul
