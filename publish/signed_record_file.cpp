/*
 * Signs and checks small tree records in place with a raw Ed25519 key. treeSigningKey tests a
 * private key against the tree's recorded key. placeSignedRecord writes the signature and then the
 * text, and readSignedRecord reads a record back through readSignedFile. Failures of the lower
 * layers are rethrown as PublishError with their message.
 */
#include "signed_record_file.h"

#include "ed25519.h"
#include "folder_archive.h"
#include "tree_key.h"
#include "whole_file.h"

namespace zul {
namespace fs = std::filesystem;

std::string treeSigningKey(const fs::path& tree, const std::string& privatePem) {
    std::string key;
    try {
        key = publicKeyOf(privatePem);
    } catch (const SignatureError& error) {
        throw PublishError(std::string("not an Ed25519 private key: ") + error.what());
    }
    std::optional<TreeKey> record;
    try {
        record = readTreeKey(tree);
    } catch (const TreeKeyError& error) {
        throw PublishError(error.what());
    }
    if (!record)
        throw PublishError(tree.string() + " records no signing key (" + kTreeKeyFile +
                           "): publish signed first");
    // A record that cannot be read is refused before this comparison. On a mismatch the message
    // names the key the tree records.
    if (record->key != key)
        throw PublishError("the key is not the tree's key (" + publicKeyText(record->key) + ")");
    return key;
}

void placeSignedRecord(const fs::path& file, const std::string& text,
                       const std::string& privatePem) {
    // Catching std::exception turns any failure of signing or of either write into one
    // PublishError that names the record file, even when only the signature was written.
    try {
        const std::string signature = signEd25519(privatePem, text);
        writeWholeFile(file.string() + kSignatureSuffix, signature, 0644);
        writeWholeFile(file.string(), text, 0644);
    } catch (const std::exception& error) {
        throw PublishError("cannot write " + file.string() + ": " + error.what());
    }
}

std::optional<std::string> readSignedRecord(const fs::path& file, const std::string& key) {
    // symlink_status makes a dangling link count as present, so it goes on to readSignedFile
    // instead of reading as no record.
    if (!fs::exists(fs::symlink_status(file))) return std::nullopt;
    try {
        return readSignedFile(file, key);
    } catch (const TreeKeyError& error) {
        throw PublishError(error.what());
    }
}

}  // namespace zul
