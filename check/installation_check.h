#pragma once
// Where an installation stands against a release, told without changing anything: whether it is
// at the version (its installed-version record, and its files against the release's manifest),
// what an update would fetch and by which road (the rebuild's own plan, the whole package, or a
// package already downloaded), and, with a PublicKey, whether a run would trust the release.
// Nothing is written: no lock, log, record, state file or configuration key; the server is asked
// only for small files (records, signatures, the manifest) and, without a manifest, for the
// package's headers (HEAD), never for its bytes.
#include <string>
#include <vector>

#include "check_server.h"
#include "check_settings.h"
#include "check_verdict.h"

namespace zul {

struct CheckReport {
    CheckVerdict verdict = CheckVerdict::AtVersion;
    std::vector<std::string> lines;   // the findings, in the log's style (UTF-8)
    std::vector<std::string> faults;  // the lines of what kept the check or a run from going on
    std::string summary;              // one line: the verdict and the figure that matters
};

CheckReport checkInstallation(const CheckSettings& settings, CheckServer& server);

}  // namespace zul
