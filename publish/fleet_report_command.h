#pragma once
// zul-publish report: the fleet as the update server's access logs tell it, from the run reports
// that every shop's updater sends; and the empty file those reports ask for.
#include <filesystem>
#include <string>
#include <vector>

namespace zul {

// `zul-publish report [--json] [--failures N] [--days D] LOG...` with the arguments after
// "report". Prints the fleet to standard output; returns the exit code (0 read, 1 a log could not
// be read, 2 bad arguments).
int fleetReportCommand(const std::vector<std::string>& arguments);

// Makes the empty file "zulupdate/report" in a tree that has the folder "zulupdate/" (the
// updater's files) but not that file, so that the reports are answered 200 and fill no error
// log. Returns its path relative to the tree when it was made.
std::string publishReportTarget(const std::filesystem::path& tree);

}  // namespace zul
