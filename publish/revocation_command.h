#pragma once
// zul-publish revoke: the signed revocation of a published version's packages.
//
//   zul-publish revoke TREE VERSION --replacement OTHER [--package NAME]... --key PRIVATE.pem
//
// writes "<VERSION>/<NAME>.revoked" and its signature for each package NAME of VERSION (every
// package of VERSION without --package), naming OTHER as the version shops take instead. It
// refuses a VERSION or OTHER the tree does not hold (or whose folder lacks the package), OTHER
// equal to VERSION, and a key that is not the tree's. A revocation written again gets the next
// serial number.
#include <filesystem>
#include <string>
#include <vector>

namespace zul {

struct Revocation {
    std::string version;
    std::string replacement;
    std::vector<std::string> packages;  // empty: every package of the version
};

// Writes the revocations under the tree's lock; returns the files written (relative).
std::vector<std::string> revokeVersion(const std::filesystem::path& tree,
                                       const Revocation& revocation,
                                       const std::string& privatePem);

// The command's arguments after "revoke"; returns the exit code (UsageError for bad arguments).
int revokeCommand(const std::vector<std::string>& args);

}  // namespace zul
