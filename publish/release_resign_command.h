#pragma once
// "zul-publish resign TREE --key PRIVATE.pem [--previous-key OLD.pub]
// [--installable-over-newer FILE]...": the command line of resignTree (release_records.h).
#include <string>
#include <vector>

namespace zul {

// `args` from "resign" on. Prints what it re-signed; returns the exit code: 0 done, 1 refused or
// failed, 2 bad arguments. Errors of the tree are thrown as PublishError.
int resignCommand(const std::vector<std::string>& args);

}  // namespace zul
