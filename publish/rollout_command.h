#pragma once
// zul-publish rollout TREE VERSION PERCENT [--package NAME]... [--key PRIVATE.pem]
//
// Lets PERCENT of the shops (0 halts, 100 lets every shop in) take the packages of the version
// folder VERSION: all of them, or each NAME given. Writes each package's signed rollout record
// (rollout_record.h) beside it, with a serial above the one it replaces (and at least the time in
// seconds, so that a record removed by hand and written again still outranks what shops keep).
// The key must be the one the tree records; an unsigned tree takes an unsigned record. Returns
// the exit code; UsageError for arguments it cannot take, PublishError for a refusal.
#include <filesystem>
#include <string>
#include <vector>

#include "rollout_record.h"

namespace zul {

struct RolloutRequest {
    std::filesystem::path tree;
    std::string version;
    int percent = 100;
    std::vector<std::string> packages;  // none: every package of the version folder
    std::string keyFile;                // none: the tree is unsigned
};

RolloutRequest parseRolloutArguments(const std::vector<std::string>& args);

// Writes the records under the tree's lock; returns them in the order written.
std::vector<RolloutRecord> writeRollout(const RolloutRequest& request);

int rolloutCommand(const std::vector<std::string>& args);

}  // namespace zul
