#pragma once
// What a shop does about revocations before it asks for a package: from the installed version,
// the target, the revocations of both (as fetched and verified) and whether its rollback set
// undoes the installed version, one step of the decision. A step that takes a replacement is
// followed by another with the replacement as the target and its own revocation.
#include <optional>
#include <string>

#include "revocation_record.h"

namespace zul {

struct RevocationFacts {
    std::optional<std::string> installed;  // the installed-version record
    std::string target;                    // the version the run is about to take
    std::optional<RevocationRecord> installedRevocation;
    std::optional<RevocationRecord> targetRevocation;
    bool rollbackSetForInstalled = false;  // the set undoes the update to the installed version
};

enum class RevocationAction {
    Proceed,          // nothing revoked on the way: take the target
    RollBack,         // the installed version is revoked and the set undoes it
    TakeReplacement,  // take `version` instead of the target
    EndRevoked,       // the target is revoked and there is nothing to take instead
};

struct RevocationDecision {
    RevocationAction action = RevocationAction::Proceed;
    std::string version;     // TakeReplacement: the version to take
    bool allowOlder = false;  // the replacement may be older than the installed version: the
                              // installed one is revoked
};

RevocationDecision decideRevocation(const RevocationFacts& facts);

}  // namespace zul
