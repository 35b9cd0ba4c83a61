/*
 * Supplies what archive tests compare against: a TRAR set up from the environment's code page and
 * the configured unrar folder, and fixture archives under a build-configured folder. It also turns
 * the errors, folder trees and exit codes a run leaves into plain values that gtest can compare.
 */
#include "archive_test_support.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "code_page.h"
#include "temp_dir.h"

namespace zul::test {

std::string fixture(const std::string& name) {
    return std::string(ZUL_FIXTURES_RAR_DIR) + "/" + name;
}

std::unique_ptr<TRAR> makeRealTrar(MessageBoxes* boxes) {
    return std::make_unique<TRAR>(CodePage::fromEnvironment(), ZUL_UNRAR_DIR, boxes);
}

void ErrorLog::attach(TRAR& rar) {
    // The handler captures this, so the log must outlive every call the TRAR makes to it; it takes
    // the place of any handler set before.
    rar.OnError = [this](TRAR&, int32_t code, TRAROperation op) { reports.emplace_back(code, op); };
}

std::vector<int32_t> ErrorLog::codes() const {
    std::vector<int32_t> out;
    // Codes come out in the order the reports arrived.
    for (const auto& report : reports) out.push_back(report.first);
    return out;
}

std::map<std::string, std::string> snapshotTree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = entry.path().lexically_relative(root).string();
        // Links are checked first and recorded by their target, so a link to a folder shows as a
        // link, not dir; the iterator does not descend through folder links by default.
        if (entry.is_symlink())
            tree[relative] = "link:" + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[relative] = "dir";
        else
            tree[relative] = "file:" + readFile(entry.path().string());
    }
    return tree;
}

int runCommand(const std::string& command) {
    int status = std::system(command.c_str());
    // Gives the command's exit code when it exited normally, and -1 when it ended another way,
    // such as by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::u16string u16(const std::string& utf8) {
    return utf8ToUtf16(utf8);
}

}  // namespace zul::test
