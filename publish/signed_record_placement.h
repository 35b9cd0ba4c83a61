#pragma once
// The small records the vendor tells the fleet by (a package's rollout record, a revocation),
// placed in the tree the way a publication places a file: written and flushed in a staging
// folder, signed there, and moved into place whole, its signature first, so that a shop never
// reads half a record nor a record beside the signature of the one it replaced.
#include <filesystem>
#include <optional>
#include <string>

#include "tree_placement.h"

namespace zul {

// The signer of a command that writes records into a tree: the private key's, which must be the
// key the tree records ("the tree records the key ..., not the key given" otherwise); without a
// key (an empty `keyFile`) none, which only a tree that records no key takes. Throws
// PublishError.
FileSigner treeRecordSigner(const std::filesystem::path& tree, const std::string& keyFile);

// Places `text` at `relative` in the tree, with its signature when `signer` is set (a signature
// left from an earlier record goes otherwise). The caller holds the tree's lock.
void placeSignedRecord(const std::filesystem::path& tree, const std::string& relative,
                       const std::string& text, const FileSigner& signer);

// The text of a small file of the tree; nothing when it is missing. Throws PublishError when it
// is no regular file or larger than `maxBytes`.
std::optional<std::string> readTreeRecord(const std::filesystem::path& file, size_t maxBytes);

}  // namespace zul
