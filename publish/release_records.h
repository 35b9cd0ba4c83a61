#pragma once
// Release records in the update tree: beside every package, updater and tool archive that is
// signed, "<file>.release" (release_record.h: its path in the tree, version, size, SHA-256) and
// "<file>.release.sig", the signature of the record. A shop with a public key installs a file only
// when the record for exactly the address and version it asked for verifies and covers the
// file's digest, so that a signed file of another version or type served at that address is
// refused. The bytes-only "<file>.sig" is still written for updaters that predate records.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "release_record.h"

namespace zul {

// The version a file's place in the tree gives it: the version folder of a package
// ("1.2.3.4/client.rar"), the updater's version ("zulupdate/2.0.0.1.exe"); nothing for others.
std::optional<std::string> versionOfTreePath(const std::string& relative);

// The record of `file`, published at `relative` in the tree.
ReleaseRecord releaseRecordOf(const std::filesystem::path& file, const std::string& relative);

// Writes "<file>.release" for a file staged at `relative`, and its signature with `signFile`
// (which signs a whole file). Returns the paths written, relative as `relative` is.
std::vector<std::string> stageReleaseRecord(
    const std::filesystem::path& file, const std::string& relative,
    const std::function<std::string(const std::filesystem::path&)>& signFile);

struct ResignOptions {
    // Files (relative to the tree) whose records allow installing them over newer versions.
    std::vector<std::string> installableOverNewer;
    // The raw public key the tree is signed with now, when the tree moves to a new key: every
    // signature of the tree is checked against it and written anew with the new key.
    std::optional<std::string> previousPublicKey;
};

// Brings a tree published before release records up to them: checks every signature in it
// (packages, updaters, the tool archive, manifests, the version text) against the key's public
// half, or the previous key's, and that every updater is stamped with the version its name
// gives; then writes each released file's record and the record's signature (keeping the
// allowance of an existing record whose signature verifies) and, with a previous key, every
// signature anew. A released file without a signature that verifies refuses the whole command
// before anything is written (PublishError). Returns the released files, relative to the tree.
std::vector<std::string> resignTree(const std::filesystem::path& tree,
                                    const std::string& privatePem, const ResignOptions& options);

}  // namespace zul
