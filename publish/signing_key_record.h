#pragma once
// The tree's key record (tree_key.h) on the publishing side: the first signed publication
// records its key; every later one must sign with that key; a change of keys is a command of its
// own, signed by the key it replaces.
#include <filesystem>
#include <string>

namespace zul {

// Checks `signingKey` (the raw public half of the key a publication signs with) against the
// tree's record. True when the tree records no key yet, so that this publication must record it;
// for a tree signed before records were kept, the key must verify the signature of the tree's
// smallest signed file first. Throws PublishError when the tree's key is another one.
bool mustRecordSigningKey(const std::filesystem::path& tree, const std::string& signingKey);

// The record that a tree's first signed publication writes (signed by the key itself).
std::string firstKeyRecord(const std::string& signingKey);

// Records `newKey` (raw public key) as the tree's key, signed with `currentPem`, the private key
// the tree records now. Takes the tree's lock. Run again after it was killed, it finishes the
// change. Throws PublishError when the tree records no key or another one than `currentPem`'s.
// Returns the new record's serial number.
uint64_t changeTreeKey(const std::filesystem::path& tree, const std::string& currentPem,
                       const std::string& newKey);

}  // namespace zul
