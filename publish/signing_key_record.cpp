/*
 * Keeps the tree's key record consistent on the publishing side. mustRecordSigningKey compares a
 * publication's key with the record from readTreeKey. When there is no record, it first checks the
 * tree's existing signatures and then asks the caller to write firstKeyRecord's text.
 * changeTreeKey takes the tree's lock and clears stale staging folders. It then reads the record
 * and places a successor signed with the current private key, through a StagingFolder and a
 * TreePlacement, and returns the new serial.
 */
#include "signing_key_record.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "ed25519.h"
#include "folder_archive.h"
#include "staging_folder.h"
#include "tree_key.h"
#include "tree_layout.h"
#include "tree_lock.h"
#include "tree_placement.h"
#include "whole_file.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

// Reads in binary mode so the bytes reach signature verification unchanged. A file that cannot be
// opened is a PublishError.
std::string readWholeText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PublishError("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A tree signed before it recorded its key: the smallest of its signed files (the version text,
// a manifest) tells with which key it was signed.
void checkEarlierSignatures(const fs::path& tree, const std::string& signingKey) {
    std::optional<fs::path> smallest;
    std::error_code error;
    // If the tree cannot be opened, the error_code constructor yields the end iterator and nothing
    // is checked.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree, error)) {
        const fs::path& path = entry.path();
        if (!path.filename().string().ends_with(kSignatureSuffix) || !entry.is_regular_file())
            continue;
        // Dropping the last four characters of the signature path gives the signed file, e.g.
        // 1.2/app.zip.sig gives 1.2/app.zip.
        const fs::path file = path.string().substr(0, path.string().size() - 4);
        // Skips files inside staging folders, and signatures whose file is missing, is a link or
        // is not a regular file.
        if (path.string().find("/.zul-publish-") != std::string::npos ||
            !fs::is_regular_file(fs::symlink_status(file, error)))
            continue;
        // On equal sizes the file met first stays, so the walk order decides between them.
        if (!smallest || fs::file_size(file) < fs::file_size(*smallest)) smallest = file;
    }
    // A tree with no signed file has nothing that could contradict the key.
    if (!smallest) return;
    const std::string signature = readWholeText(smallest->string() + kSignatureSuffix);
    if (!verifyFile(signingKey, *smallest, signature))
        throw PublishError("the tree's files are signed with another key (" +
                           smallest->lexically_relative(tree).string() +
                           ".sig does not verify with " + publicKeyText(signingKey) +
                           "): shops that hold that key would refuse this publication");
}

}  // namespace

bool mustRecordSigningKey(const fs::path& tree, const std::string& signingKey) {
    std::optional<TreeKey> record;
    try {
        record = readTreeKey(tree);
    } catch (const TreeKeyError& error) {
        throw PublishError(std::string("the tree's key record is not usable: ") + error.what());
    }
    if (!record) {
        checkEarlierSignatures(tree, signingKey);
        return true;
    }
    if (record->key != signingKey)
        throw PublishError("the tree records the key " + publicKeyText(record->key) +
                           ", not the key given (" + publicKeyText(signingKey) +
                           "): shops that hold the tree's key would refuse this publication. "
                           "Sign with the tree's key, or change it with zul-publish rekey");
    return false;
}

std::string firstKeyRecord(const std::string& signingKey) {
    TreeKey record;
    record.key = signingKey;
    return treeKeyText(record);
}

uint64_t changeTreeKey(const fs::path& tree, const std::string& currentPem,
                       const std::string& newKey) {
    const std::string currentKey = publicKeyOf(currentPem);
    if (!fs::is_directory(tree)) throw PublishError("not a folder: " + tree.string());
    TreeLock lock(tree);
    // Called only after the lock is taken, as removeStaleStagingFolders requires.
    removeStaleStagingFolders(tree);
    const fs::path recordPath = tree / kTreeKeyFile;
    TreeKey current;
    try {
        // A record that cannot be parsed is refused here, because a change needs a current key to
        // chain from.
        current = parseTreeKey(readWholeText(recordPath));
    } catch (const std::exception& error) {
        throw PublishError("the tree records no usable key (" + std::string(error.what()) +
                           "); its first signed publication records one");
    }
    TreeKey next{newKey, current.serial + 1, currentKey};
    // A record that already names newKey and points back to the current key means a rerun after
    // placement, so the same record is signed and placed again. A record naming another key is
    // refused, and so is a newKey equal to the current key. Otherwise next advances the serial by
    // one, e.g. 3 becomes 4, and sets previous to the current key.
    if (current.key == newKey && current.previous == currentKey) {
        next = current;  // killed after the record was placed: its signature is made again
    } else if (current.key != currentKey) {
        throw PublishError("the tree records the key " + publicKeyText(current.key) +
                           ", not the key given (" + publicKeyText(currentKey) + ")");
    } else if (newKey == currentKey) {
        throw PublishError("the new key is the tree's key already");
    }
    // The record is signed by the key it replaces. The lambda captures currentPem by reference,
    // which holds because it is used only within this call.
    const FileSigner signer = [&](const fs::path& file) { return signFile(currentPem, file); };
    StagingFolder staging(tree);
    TreePlacement placement(tree, staging.path(), signer);
    writeWholeFile(placement.stage(kTreeKeyFile).string(), treeKeyText(next), 0644);
    placement.staged(kTreeKeyFile);
    placement.placeFile(kTreeKeyFile);
    return next.serial;
}

}  // namespace zul
