#include "check_command.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app_paths.h"
#include "check_settings.h"
#include "http_check_server.h"
#include "installation_check.h"
#include "release_version.h"

namespace zul {
namespace {

// Each request of a check ends within this, retries included: a person or a script waits for
// the answer (ZULUPDATE_NETWORK_PATIENCE_MS shortens the retries further, as for a run).
constexpr std::chrono::seconds kCheckRequestLimit{60};

void printLine(std::FILE* stream, const std::string& line, const CodePage& codePage) {
    const std::string bytes = codePage.encode(utf8ToUtf16(line));
    std::fprintf(stream, "%s\n", bytes.c_str());
}

// VERSION four numbers, SMALL_VERSION one more: the folders a run asks the server for.
bool validVersions(const std::string& version, const std::string& small) {
    const std::optional<ReleaseVersion> release = parseReleaseVersion(version);
    if (!release || release->numbers.size() != 4) return false;
    if (small.empty()) return true;
    const std::optional<ReleaseVersion> full = parseReleaseVersion(version + "." + small);
    return full && full->numbers.size() == 5;
}

}  // namespace

bool answeredCheck(int argc, char** argv, int& exitCode) {
    if (argc < 2 || std::strcmp(argv[1], "--check") != 0) return false;
    const CodePage codePage = CodePage::fromEnvironment();
    const std::string version = argc > 2 ? utf16ToUtf8(codePage.decode(argv[2])) : std::string();
    const std::string small = argc > 3 ? utf16ToUtf8(codePage.decode(argv[3])) : std::string();
    if (argc > 4 || !validVersions(version, small)) {
        printLine(stderr,
                  "[错误]用法: ZulUpdate --check VERSION [SMALL_VERSION] "
                  "(VERSION为四段十进制数字, SMALL_VERSION为一段)",
                  codePage);
        exitCode = checkExitCode(CheckVerdict::BadCommandLine);
        return true;
    }
    // The requests wait in a Qt event loop; no window is made.
    QCoreApplication application(argc, argv);
    HttpTextOptions options;
    if (const char* patience = std::getenv("ZULUPDATE_NETWORK_PATIENCE_MS"))
        if (const long milliseconds = std::atol(patience); milliseconds > 0)
            options.patience = std::chrono::milliseconds(milliseconds);
    options.overallLimit = kCheckRequestLimit;
    HttpCheckServer server(options,
                           [&](const std::string& line) { printLine(stderr, line, codePage); });
    CheckReport report;
    try {
        CheckSettings settings = readCheckSettings(directoryOf(executablePath()), codePage);
        settings.version = version;
        settings.smallVersion = small;
        report = checkInstallation(settings, server);
    } catch (const std::exception& error) {
        // Nothing the check reads may end it without its answer.
        report.verdict = CheckVerdict::LocalFiles;
        report.faults.push_back(std::string("[错误]检查未完成:") + error.what());
        report.summary = "[错误]结果: 检查未完成";
    }
    for (const std::string& line : report.lines) printLine(stdout, line, codePage);
    for (const std::string& line : report.faults) printLine(stderr, line, codePage);
    printLine(stdout, report.summary, codePage);
    exitCode = checkExitCode(report.verdict);
    return true;
}

}  // namespace zul
