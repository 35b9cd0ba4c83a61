/*
 * Builds the signer for commands that write records into a tree, and places those records the way
 * a publication places a file. treeRecordSigner checks the --key file against the tree's key
 * record, and its result goes to placeSignedRecord. placeSignedRecord stages the text in a fresh
 * StagingFolder and lets TreePlacement sign it and move it into place. readTreeRecord reads such a
 * record back, bounded in size.
 */
#include "signed_record_placement.h"

#include <fstream>
#include <sstream>

#include "ed25519.h"
#include "folder_archive.h"
#include "staging_folder.h"
#include "tree_commands.h"
#include "tree_key.h"
#include "whole_file.h"

namespace zul {
namespace fs = std::filesystem;

FileSigner treeRecordSigner(const fs::path& tree, const std::string& keyFile) {
    std::optional<TreeKey> record;
    try {
        record = readTreeKey(tree);
    } catch (const TreeKeyError& error) {
        throw PublishError(std::string("the tree's key record is not usable: ") + error.what());
    }
    // With no key file, a tree that records a key is refused, because it would get an unsigned
    // record. Otherwise the default-constructed signer is returned.
    if (keyFile.empty()) {
        if (record)
            throw PublishError("the tree records the key " + publicKeyText(record->key) +
                               ": shops that hold it refuse an unsigned record; give --key");
        return {};
    }
    const std::string pem = readKeyFile(keyFile);
    const std::string key = publicKeyOf(pem);  // a bad key is refused here
    if (!record)
        throw PublishError("the tree records no key (" + std::string(kTreeKeyFile) +
                           "): a signed publication records it before records are signed");
    if (record->key != key)
        throw PublishError("the tree records the key " + publicKeyText(record->key) +
                           ", not the key given (" + publicKeyText(key) +
                           "): shops that hold the tree's key would refuse this record. "
                           "Sign with the tree's key, or change it with zul-publish rekey");
    // The lambda captures the PEM text by value, so the signer stays usable after this function
    // returns.
    return [pem](const fs::path& file) { return signFile(pem, file); };
}

void placeSignedRecord(const fs::path& tree, const std::string& relative, const std::string& text,
                       const FileSigner& signer) {
    // The staging folder lives only for this call. Its destructor removes it after placeFile, or
    // when any step throws.
    StagingFolder staging(tree);
    TreePlacement placement(tree, staging.path(), signer);
    writeWholeFile(placement.stage(relative).string(), text, 0644);
    placement.staged(relative);
    placement.placeFile(relative);
}

std::optional<std::string> readTreeRecord(const fs::path& file, size_t maxBytes) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    if (!fs::exists(status)) return std::nullopt;
    // The size is read only for a regular file. With the error_code overload a failed size read
    // gives the largest uintmax_t, which counts as too large, and the error test refuses it as
    // well.
    if (!fs::is_regular_file(status) || fs::file_size(file, error) > maxBytes || error)
        throw PublishError(file.string() + ": not a record (no regular file, or too large)");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PublishError("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace zul
