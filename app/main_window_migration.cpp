// Database migration: the tool test, the migration command with its batch file, its run, and the
// deciphering of the stored password, on the migration component.
#include "flyway_migration.h"
#include "main_window.h"
#include "main_window_helpers.h"

namespace zul {

// One migration object for the window's life: the run uses the password of the last command built.
FlywayMigration& TfrmMain::migration() {
    if (!migration_)
        migration_ = std::make_unique<FlywayMigration>(
            context_.codePage.decode(context_.updaterDirectory),
            context_.codePage.decode(DBIniFileName), context_.codePage,
            [this](const std::u16string& line) { ShowLog(qs(line)); }, context_.toolMountPoint);
    return *migration_;
}

bool TfrmMain::ToolFolderTrusted() {
    return migration().ToolPathTrusted(context_.codePage.decode(FlywayPath));
}

bool TfrmMain::FlywayExists(const std::string& folder) {
    return migration().FlywayExists(context_.codePage.decode(folder));
}

std::string TfrmMain::BuildFlywayCommand(const std::string& toolFolder) {
    return context_.codePage.encode(
        migration().BuildFlywayCommand(context_.codePage.decode(toolFolder)));
}

bool TfrmMain::RunCommand(const std::string& commandLine) {
    return migration().RunCommand(context_.codePage.decode(commandLine));
}

QString TfrmMain::DecryptPassword(const QString& stored) {
    return qs(migration().DecryptPassword(u16(stored)));
}

}  // namespace zul
