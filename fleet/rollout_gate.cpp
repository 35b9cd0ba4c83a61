#include "rollout_gate.h"

#include <string>

#include "sha256.h"

namespace zul {

int rolloutBucket(std::string_view shopId, std::string_view version) {
    std::string input(shopId);
    input += '\n';
    input += version;
    // The digest's first 64 bits: the bias of taking them modulo 100 is far below a shop.
    const std::string digest = sha256Hex(input);
    const uint64_t bits = std::stoull(digest.substr(0, 16), nullptr, 16);
    return static_cast<int>(bits % kRolloutBuckets);
}

bool rolloutAdmits(int percent, std::optional<int> bucket) {
    if (percent >= kRolloutBuckets) return true;
    return bucket && *bucket < percent;
}

}  // namespace zul
