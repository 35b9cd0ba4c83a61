#pragma once
// zul-publish revoke: the revocation of a published version's packages.
//
//   zul-publish revoke TREE VERSION --replacement OTHER [--package NAME]... [--key PRIVATE.pem]
//
// writes "<VERSION>/<NAME>.revoked" for each package NAME of VERSION (every package of VERSION
// without --package), naming OTHER as the version shops take instead, and its signature by the
// tree's key. A tree that records a key takes only that key; one that records none takes an
// unsigned record and refuses --key, like a rollout record. It refuses a VERSION or OTHER the
// tree does not hold (or whose folder lacks the package) and OTHER equal to VERSION. A
// revocation written again gets the next serial number.
#include <filesystem>
#include <string>
#include <vector>

namespace zul {

struct Revocation {
    std::string version;
    std::string replacement;
    std::vector<std::string> packages;  // empty: every package of the version
};

// Writes the revocations under the tree's lock, signed with the private key in `keyFile` (none
// when empty); returns the files written (relative).
std::vector<std::string> revokeVersion(const std::filesystem::path& tree,
                                       const Revocation& revocation, const std::string& keyFile);

// The command's arguments after "revoke"; returns the exit code (UsageError for bad arguments).
int revokeCommand(const std::vector<std::string>& args);

}  // namespace zul
