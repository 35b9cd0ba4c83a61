#include "revocation_decision.h"

namespace zul {

RevocationDecision decideRevocation(const RevocationFacts& facts) {
    if (facts.installed && facts.installedRevocation) {
        if (facts.rollbackSetForInstalled) return {RevocationAction::RollBack, {}, false};
        // The shop leaves the revoked version for the vendor's replacement, older or not.
        const std::string& replacement = facts.installedRevocation->replacement;
        if (facts.target != replacement)
            return {RevocationAction::TakeReplacement, replacement, true};
    }
    // A revoked target is never taken by a shop that is not on it already.
    if (facts.targetRevocation && facts.target != facts.installed) {
        const std::string& replacement = facts.targetRevocation->replacement;
        if (replacement == facts.installed) return {RevocationAction::EndRevoked, {}, false};
        return {RevocationAction::TakeReplacement, replacement, false};
    }
    return {};
}

}  // namespace zul
