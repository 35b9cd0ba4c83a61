#pragma once
// The signing key of an update server's tree, recorded in the tree itself so that every
// publication, and every later signed record (release and rollout records), can be checked
// against the one key the shops hold.
//
// The record is the file "publisher.key" at the tree's root, with its signature
// "publisher.key.sig" beside it. UTF-8 lines, fields separated by one tab:
//
//   ZulUpdate-Publisher-Key  1.0
//   key       <public key: base64 of its raw 32 bytes>
//   serial    <1 for the first key, one more at every change>
//   previous  <the key it replaces>                      (only after a change)
//
// The first record is signed by its own key (whoever wrote it held the private key); a record
// after a change is signed by the previous key, so an installation that trusts the old key can
// follow the change. Lines of an unknown kind are ignored; another major format is not read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace zul {

inline constexpr char kTreeKeyFile[] = "publisher.key";
inline constexpr char kSignatureSuffix[] = ".sig";

struct TreeKey {
    std::string key;  // raw 32 bytes
    uint64_t serial = 1;
    std::string previous;  // raw 32 bytes; empty for the first key

    // The key whose signature the record must carry.
    const std::string& signedBy() const { return previous.empty() ? key : previous; }
};

class TreeKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string treeKeyText(const TreeKey& record);
// Throws TreeKeyError naming what is wrong.
TreeKey parseTreeKey(const std::string& text);

// The record of `tree`, its signature checked: none when the tree has no record; TreeKeyError
// for a record that cannot be read, does not parse, or whose signature is missing or wrong.
std::optional<TreeKey> readTreeKey(const std::filesystem::path& tree);

// A public key as zul-publish keygen writes it (base64 of the raw 32 bytes).
std::string publicKeyText(const std::string& raw);

// Checks the signature "<file>.sig" of a small signed file of the tree (the key record, release
// and rollout records) against `key` (raw): the file's bytes when it verifies; TreeKeyError
// naming the file and the fault otherwise.
std::string readSignedFile(const std::filesystem::path& file, const std::string& key);

}  // namespace zul
