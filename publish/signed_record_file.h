#pragma once
// A small signed record of the tree (a revocation, say) written in place: the record's text and
// its signature "<file>.sig" by the tree's key. Each file is written whole (a temporary renamed
// over it), the signature first; a run killed between the two leaves a record that does not
// verify, which shops refuse like a bad signature, until the same command run again finishes it.
#include <filesystem>
#include <optional>
#include <string>

namespace zul {

// The private key `privatePem`, checked to be the key the tree records: its raw public half.
// Throws PublishError when the tree records no key or another one.
std::string treeSigningKey(const std::filesystem::path& tree, const std::string& privatePem);

// Writes `text` at `file` and its signature with `privatePem` beside it. Throws PublishError.
void placeSignedRecord(const std::filesystem::path& file, const std::string& text,
                       const std::string& privatePem);

// The text of the record at `file` when its signature verifies with `key` (raw); nothing when
// there is no record; PublishError for one that does not verify.
std::optional<std::string> readSignedRecord(const std::filesystem::path& file,
                                            const std::string& key);

}  // namespace zul
