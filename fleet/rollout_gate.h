#pragma once
// Which shops a staged rollout lets in. Every shop falls into one of 100 buckets for a target
// version, told by the SHA-256 of its identity and the version: the same bucket at every run for
// that version, another draw for the next version, so that the same shops are not always the
// first ones. A record of N percent lets in the buckets below N; raising it lets more shops in
// and keeps the earlier ones in.
#include <optional>
#include <string_view>

namespace zul {

inline constexpr int kRolloutBuckets = 100;

// The shop's bucket for `version`, 0-99.
int rolloutBucket(std::string_view shopId, std::string_view version);

// True when a record of `percent` lets in a shop of `bucket`. A shop without a kept identity has
// no stable bucket: a draw at every run would let it in sooner or later whatever the share, so
// only a record of 100 percent lets it in.
bool rolloutAdmits(int percent, std::optional<int> bucket);

}  // namespace zul
