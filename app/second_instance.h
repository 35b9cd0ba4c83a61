#pragma once
// A second start while an updater runs ends at once. It leaves one line in the log and the
// result "another updater running" in the status record, and touches nothing else of the
// installation: the running updater's files, its configuration and its download stay as they are.
#include <string>
#include <vector>

namespace zul {

// Logs and records the refused start for the updater in `updaterDirectory` (trailing "/");
// `arguments` are the start's arguments as given. Returns the exit code of the refusal.
int refuseSecondInstance(const std::string& updaterDirectory,
                         const std::vector<std::string>& arguments);

}  // namespace zul
