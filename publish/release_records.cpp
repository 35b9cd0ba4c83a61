#include "release_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "ed25519.h"
#include "file_bytes.h"
#include "file_version.h"
#include "publication.h"
#include "publish_names.h"
#include "sha256.h"
#include "tree_key.h"
#include "whole_file.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

constexpr char kUpdaterFolder[] = "zulupdate/";
constexpr char kToolArchive[] = "flyway.rar";

std::string readSmallFile(const fs::path& path) {
    const FileBytes bytes(path.string());
    // A file larger than kMaxReleaseRecordBytes reads as empty. Callers then see a signature or
    // record that does not verify.
    if (bytes.size() > kMaxReleaseRecordBytes) return {};
    const std::vector<uint8_t> block = bytes.readBlock(0, bytes.size());
    return std::string(block.begin(), block.end());
}

bool endsWith(const std::string& name, const std::string& ending) {
    // The name must be strictly longer, so a file named just ".sig" does not count as having that
    // ending.
    return name.size() > ending.size() && name.ends_with(ending);
}

// The files of a tree that carry releases: packages in version folders, updaters, the tool.
std::vector<std::string> releasedFiles(const fs::path& tree) {
    std::vector<std::string> files;
    for (const auto& folder : fs::directory_iterator(tree)) {
        const std::string version = folder.path().filename().string();
        // Only top-level folders named like versions are scanned, so "zulupdate" and other folders
        // are skipped here. Signatures, manifests and release records inside them are not
        // packages.
        if (!folder.is_directory() || !isVersionFolder(version)) continue;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || endsWith(name, ".sig") || endsWith(name, ".manifest") ||
                endsWith(name, kReleaseSuffix))
                continue;
            files.push_back(version + "/" + name);
        }
    }
    if (fs::is_directory(tree / "zulupdate"))
        for (const auto& entry : fs::directory_iterator(tree / "zulupdate")) {
            const std::string name = entry.path().filename().string();
            // Only the ".exe" ending is checked here. checkBeforeResigning tests the version that
            // the name gives.
            if (entry.is_regular_file() && endsWith(name, ".exe"))
                files.push_back(kUpdaterFolder + name);
        }
    if (fs::is_regular_file(tree / kToolArchive)) files.push_back(kToolArchive);
    // Sorting makes the check order, write order and returned list independent of directory
    // iteration order.
    std::sort(files.begin(), files.end());
    return files;
}

// Every file of the tree with a bytes-only signature beside it, records excluded, and the tree's
// key record too: that one is signed by the key it replaces, which only a change of keys writes.
std::vector<std::string> signedFiles(const fs::path& tree) {
    std::vector<std::string> files;
    for (auto entry = fs::recursive_directory_iterator(tree);
         entry != fs::recursive_directory_iterator(); ++entry) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with(".zul-")) {  // a staging folder or a temporary of ours
            // Nothing inside a ".zul-" staging folder is visited.
            if (entry->is_directory()) entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file() || endsWith(name, ".sig") || endsWith(name, kReleaseSuffix) ||
            entry->path() == tree / kTreeKeyFile)
            continue;
        // Released files also have a ".sig", so they appear here too. With a previous key, their
        // bytes-only signatures are rewritten in the same pass.
        if (fs::exists(entry->path().string() + ".sig"))
            files.push_back(entry->path().lexically_relative(tree).generic_string());
    }
    return files;
}

void checkSignature(const fs::path& tree, const std::string& relative,
                    const std::string& publicKey) {
    const fs::path file = tree / relative;
    const std::string signature = readSmallFile(file.string() + ".sig");
    if (!verifyFile(publicKey, file, signature))
        throw PublishError(relative + ": no signature by this key verifies it (" + relative +
                           ".sig); publish it again instead");
}

// The old signature must verify, and an updater must carry the version its name gives: a tree
// whose files were swapped would otherwise have the swap signed anew.
void checkBeforeResigning(const fs::path& tree, const std::string& relative,
                          const std::string& publicKey) {
    const fs::path file = tree / relative;
    checkSignature(tree, relative, publicKey);
    if (relative.starts_with(kUpdaterFolder)) {
        const std::string stamped = GetFileVersionStr(file.string());
        if (stamped != versionOfTreePath(relative).value_or(""))
            throw PublishError(relative + " is stamped \"" + stamped +
                               "\", not the version its name gives");
    }
}

bool existingAllowance(const fs::path& tree, const std::string& relative,
                       const std::string& publicKey) {
    const fs::path record = tree / (relative + kReleaseSuffix);
    const std::string text = readSmallFile(record);
    // The old allowance counts only when the old record and its signature read and verify under
    // the key being checked. Otherwise it is dropped unless the options list the file.
    if (text.empty() || !verifyEd25519(publicKey, text, readSmallFile(record.string() + ".sig")))
        return false;
    try {
        const ReleaseRecord old = parseReleaseRecord(text);
        // A record that names another path does not pass its allowance on to this file.
        return old.path == relative && old.installableOverNewer;
    } catch (const ReleaseRecordError&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> versionOfTreePath(const std::string& relative) {
    const size_t slash = relative.find('/');
    if (slash == std::string::npos || relative.find('/', slash + 1) != std::string::npos)
        return std::nullopt;
    const std::string folder = relative.substr(0, slash);
    const std::string name = relative.substr(slash + 1);
    if (isVersionFolder(folder)) return folder;
    if (folder + "/" == kUpdaterFolder && endsWith(name, ".exe")) {
        const std::string version = name.substr(0, name.size() - 4);
        if (isFourFieldVersion(version)) return version;
    }
    return std::nullopt;
}

ReleaseRecord releaseRecordOf(const fs::path& file, const std::string& relative) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw PublishError("cannot read " + file.string());
    // The size and the digest come from the same descriptor. A failed seek (-1) leaves the digest
    // empty, and an empty digest is treated as a read failure.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const std::string digest =
        size < 0 ? std::string() : sha256OfRange(fd, 0, static_cast<uint64_t>(size));
    ::close(fd);
    if (digest.empty()) throw PublishError("cannot read " + file.string());
    ReleaseRecord record;
    record.path = relative;
    record.version = versionOfTreePath(relative);
    record.size = static_cast<uint64_t>(size);
    record.sha256 = digest;
    return record;
}

std::vector<std::string> stageReleaseRecord(
    const fs::path& file, const std::string& relative,
    const std::function<std::string(const fs::path&)>& signFile) {
    const std::string recordPath = file.string() + kReleaseSuffix;
    // The record must exist on disk before signFile runs, because signFile signs the file at
    // recordPath.
    writeWholeFile(recordPath, writeReleaseRecord(releaseRecordOf(file, relative)), 0644);
    writeWholeFile(recordPath + ".sig", signFile(recordPath), 0644);
    return {relative + kReleaseSuffix, relative + kReleaseSuffix + ".sig"};
}

std::vector<std::string> resignTree(const fs::path& tree, const std::string& privatePem,
                                    const ResignOptions& options) {
    if (!fs::is_directory(tree)) throw PublishError("not a folder: " + tree.string());
    // Without a previous key, the tree must already be signed by the public half of the new
    // private key.
    const std::string publicKey = options.previousPublicKey.value_or(publicKeyOf(privatePem));
    const std::vector<std::string> files = releasedFiles(tree);
    for (const std::string& allowed : options.installableOverNewer)
        if (std::find(files.begin(), files.end(), allowed) == files.end())
            throw PublishError("not a package, updater or tool archive of the tree: " + allowed);
    // Every check runs before the first write, so a refusal leaves the tree as it was.
    for (const std::string& relative : files) checkBeforeResigning(tree, relative, publicKey);
    const std::vector<std::string> othersSigned = signedFiles(tree);
    for (const std::string& relative : othersSigned) checkSignature(tree, relative, publicKey);

    if (options.previousPublicKey)
        for (const std::string& relative : othersSigned)
            writeWholeFile((tree / relative).string() + ".sig",
                           signFile(privatePem, tree / relative), 0644);

    std::vector<std::string> resigned;
    for (const std::string& relative : files) {
        ReleaseRecord record = releaseRecordOf(tree / relative, relative);
        record.installableOverNewer =
            existingAllowance(tree, relative, publicKey) ||
            std::find(options.installableOverNewer.begin(), options.installableOverNewer.end(),
                      relative) != options.installableOverNewer.end();
        const std::string text = writeReleaseRecord(record);
        const std::string recordPath = (tree / relative).string() + kReleaseSuffix;
        // The record is signed from its text in memory, so its signature can be written before the
        // record file.
        writeWholeFile(recordPath + ".sig", signEd25519(privatePem, text), 0644);
        writeWholeFile(recordPath, text, 0644);
        resigned.push_back(relative);
    }
    return resigned;
}

}  // namespace zul
