/*
 * Writes signed revocation records for the packages of a published version. revokeVersion first
 * checks the version names, that they differ and that both folders exist. It then takes the tree
 * lock and the tree's record signer. Under the lock it checks that every package is a plain
 * regular file in both folders. Only then does it write each "<version>/<name>" record through
 * placeSignedRecord, with a serial one above the standing record's. revokeCommand parses the
 * arguments after "revoke" into a Revocation.
 */
#include "revocation_command.h"

#include <algorithm>
#include <cstdio>

#include "folder_archive.h"
#include "publish_names.h"
#include "revocation_record.h"
#include "signed_record_placement.h"
#include "tree_commands.h"
#include "tree_layout.h"
#include "tree_lock.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

// The serial a new revocation of `file` takes: one more than a standing one that reads.
uint64_t nextSerial(const fs::path& file) {
    // readTreeRecord gives nothing when no record exists, and the serial is then 1. A standing
    // serial of 4 gives 5. If the serial is the largest uint64_t, +1 wraps to 0 and the max turns
    // it into 1.
    try {
        if (const std::optional<std::string> text = readTreeRecord(file, kMaxRevocationBytes))
            return std::max<uint64_t>(parseRevocationRecord(*text).serial + 1, 1);
    } catch (const std::exception& error) {
        // Any read or parse failure only warns. The serial falls back to 1 and the record is
        // overwritten, so the command does not fail.
        std::fprintf(stderr, "zul-publish: warning: %s cannot be read (%s); written anew\n",
                     file.string().c_str(), error.what());
    }
    return 1;
}

}  // namespace

std::vector<std::string> revokeVersion(const fs::path& tree, const Revocation& revocation,
                                       const std::string& keyFile) {
    for (const std::string& version : {revocation.version, revocation.replacement})
        if (!isVersionFolder(version)) throw PublishError("not a version: \"" + version + "\"");
    if (revocation.version == revocation.replacement)
        throw PublishError("the replacement is the revoked version itself");
    for (const std::string& version : {revocation.version, revocation.replacement})
        if (!fs::is_directory(tree / version))
            throw PublishError("the tree holds no version " + version);
    // Only name and folder checks run before the lock. The package checks and all writes happen
    // while it is held.
    TreeLock lock(tree);
    const FileSigner signer = treeRecordSigner(tree, keyFile);
    std::vector<std::string> packages = revocation.packages;
    // Without --package, every package that packagesOfVersion reports for the revoked version is
    // revoked.
    if (packages.empty()) packages = packagesOfVersion(tree, revocation.version);
    if (packages.empty()) throw PublishError("version " + revocation.version + " holds no package");
    for (const std::string& name : packages) {
        if (!isPlainFileName(name) || isPackageCompanion(name))
            throw PublishError("not a package name: \"" + name + "\"");
        for (const std::string& version : {revocation.version, revocation.replacement})
            if (!fs::is_regular_file(fs::symlink_status(tree / version / name)))
                throw PublishError("version " + version + " holds no package " + name);
    }
    std::vector<std::string> written;
    for (const std::string& name : packages) {
        const std::string relative = revocation.version + "/" + name;
        const std::string recordFile = relative + kRevocationSuffix;
        const RevocationRecord record{relative, revocation.replacement,
                                      nextSerial(tree / recordFile)};
        placeSignedRecord(tree, recordFile, writeRevocationRecord(record), signer);
        written.push_back(recordFile);
    }
    return written;
}

int revokeCommand(const std::vector<std::string>& args) {
    std::string tree;
    std::string keyFile;
    Revocation revocation;
    // Index 0 is already the first argument after "revoke". The first positional is the tree and
    // the second is the version. --package may repeat, but --replacement and --key may not.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if ((arg == "--replacement" || arg == "--package" || arg == "--key") && !hasValue)
            throw UsageError("missing value after " + arg);
        if (arg == "--replacement") {
            if (!revocation.replacement.empty()) throw UsageError("--replacement given twice");
            revocation.replacement = args[++i];
        } else if (arg == "--package") {
            revocation.packages.push_back(args[++i]);
        } else if (arg == "--key") {
            if (!keyFile.empty()) throw UsageError("--key given twice");
            keyFile = args[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else if (tree.empty()) {
            tree = arg;
        } else if (revocation.version.empty()) {
            revocation.version = arg;
        } else {
            throw UsageError("unexpected argument " + arg);
        }
    }
    if (tree.empty() || revocation.version.empty() || revocation.replacement.empty())
        throw UsageError("revoke takes TREE VERSION --replacement OTHER [--key PRIVATE.pem]");
    for (const std::string& file : revokeVersion(tree, revocation, keyFile))
        std::printf("%s (%sshops take %s instead)\n", file.c_str(),
                    keyFile.empty() ? "" : "signed; ", revocation.replacement.c_str());
    return 0;
}

}  // namespace zul
