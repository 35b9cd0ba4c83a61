/*
 * Runs the report subcommand. The arguments are parsed into options and log names, each log is fed
 * line by line into one FleetTally, and the summary is printed as text or JSON. A log that cannot
 * be read is reported and sets the exit code, but the logs after it are still read.
 * publishReportTarget creates the empty report file in a published tree when it is missing.
 */
#include "fleet_report_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "fleet_printout.h"
#include "fleet_tally.h"
#include "log_line_reader.h"
#include "run_report.h"
#include "whole_file.h"

namespace zul {
namespace {

constexpr char kReportUsage[] =
    "usage: zul-publish report [--json] [--failures N] [--days D] LOG...\n"
    "  LOG            an nginx access log in the combined format, plain or gzip; - reads stdin\n"
    "  --json         the fleet as JSON\n"
    "  --failures N   list shops failing N times or more in a row (3 unless given)\n"
    "  --days D       list shops without a report for D days or more (7 unless given), counted\n"
    "                 from the newest line read\n";

struct ReportArguments {
    bool json = false;
    FleetOptions options;
    std::vector<std::string> logs;
};

// At most five digits keep std::stoi within int, so 99999 is the largest value; a sign, a space or
// an empty text is refused.
bool smallNumber(const std::string& text, int& value) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return true;
}

// False after printing what is wrong.
bool parseArguments(const std::vector<std::string>& arguments, ReportArguments& parsed) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--json") {
            parsed.json = true;
        } else if (arg == "--failures" || arg == "--days") {
            int value = 0;
            // Zero is refused here, so both options range from 1 to 99999; a repeated option keeps
            // its last value, and options may also follow the logs.
            if (i + 1 >= arguments.size() || !smallNumber(arguments[++i], value) || value == 0) {
                std::fprintf(stderr, "zul-publish: %s takes a number from 1 to 99999\n%s",
                             arg.c_str(), kReportUsage);
                return false;
            }
            (arg == "--days" ? parsed.options.daysUnseen : parsed.options.failuresInRow) = value;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zul-publish: unknown option %s\n%s", arg.c_str(), kReportUsage);
            return false;
        } else {
            parsed.logs.push_back(arg);
        }
    }
    if (parsed.logs.empty()) {
        std::fprintf(stderr, "zul-publish: no log given\n%s", kReportUsage);
        return false;
    }
    return true;
}

}  // namespace

int fleetReportCommand(const std::vector<std::string>& arguments) {
    // --help counts only as the sole argument; given together with others it is an unknown option
    // and the exit code is 2.
    if (arguments.size() == 1 && arguments[0] == "--help") {
        std::fputs(kReportUsage, stdout);
        return 0;
    }
    ReportArguments parsed;
    if (!parseArguments(arguments, parsed)) return 2;
    FleetTally tally;
    int exitCode = 0;
    for (const std::string& log : parsed.logs) {
        try {
            const LogReadCounts counts =
                readLogLines(log, [&tally](std::string_view line) { tally.addLogLine(line); });
            // The reader reports overlong lines only as a count, so the tally is told of each one
            // separately.
            for (size_t i = 0; i < counts.overlongLines; ++i) tally.addOverlongLine();
        } catch (const LogReadError& error) {
            // What was read of it is counted; the fleet is printed, but the exit code says so.
            std::fprintf(stderr, "zul-publish: %s\n", error.what());
            exitCode = 1;
        }
    }
    const FleetSummary summary = tally.summarize(parsed.options);
    const std::string out = parsed.json ? fleetJson(summary) : fleetText(summary);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return exitCode;
}

std::string publishReportTarget(const std::filesystem::path& tree) {
    const std::filesystem::path file = tree / "zulupdate" / "report";
    std::error_code error;
    // Only a tree that serves the updater's files is one the shops ask.
    if (!std::filesystem::is_directory(file.parent_path(), error) ||
        std::filesystem::exists(std::filesystem::symlink_status(file, error)))
        return {};
    // Empty, so it is made whole by its creation: no temporary that a kill could leave behind.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot make " + file.string());
    ::close(fd);
    // The path is returned relative to the tree, with forward slashes as written here.
    return "zulupdate/report";
}

}  // namespace zul
