/*
 * Checks a published tree without changing it and collects problems and notes into a
 * TreeVerification. verifyTree runs a Verifier's checks in a fixed order: staging leftovers, then
 * the signing key, which must be chosen before signatures are checked, then signatures, package
 * manifests with their pieces and patches, rollout records, revocations and updaters. Each check
 * records what it finds and carries on, so one bad record does not hide the rest. A patch is
 * verified by applying it to an entry with the expected source digest, found through any manifest
 * in the tree.
 */
#include "tree_verify.h"

#include <fcntl.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "ed25519.h"
#include "file_version.h"
#include "package_manifest.h"
#include "patch_codec.h"
#include "publish_names.h"
#include "revocation_record.h"
#include "rollout_record.h"
#include "sha256.h"
#include "staging_folder.h"
#include "tree_key.h"
#include "tree_layout.h"
#include "unique_fd.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

// `size` bytes at `offset` of a package, read (not mapped: another process may cut the file);
// nothing when the file does not hold them.
std::optional<std::string> readPiece(const std::string& path, uint64_t offset, uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const uintmax_t fileSize = std::filesystem::file_size(path, error);
    // The size is compared against the room left after offset rather than adding the two, so huge
    // values cannot wrap. For example, offset 10 and size 5 on a 12-byte file gives 5 > 2, so
    // nothing is returned.
    if (!in || error || offset > fileSize || size > fileSize - offset) return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string shortKey(const std::string& raw) {
    return publicKeyText(raw);
}

class Verifier {
public:
    Verifier(const fs::path& tree, TreeVerification& report) : tree_(tree), report_(report) {}

    // Problems are failures a shop would hit; notes are states that are allowed but worth
    // reporting.
    void problem(const fs::path& path, const std::string& what) {
        report_.problems.push_back({relative(path), what});
    }
    void note(const fs::path& path, const std::string& what) {
        report_.notes.push_back({relative(path), what});
    }

    // The key to check signatures with: the given one, else the recorded one.
    void chooseKey(const std::string& givenKey) {
        std::optional<TreeKey> record;
        try {
            // A key record that cannot be read is a problem, and record stays empty.
            record = readTreeKey(tree_);
        } catch (const TreeKeyError& error) {
            problem(tree_ / kTreeKeyFile, error.what());
        }
        // A mismatch is reported, but the given key is still the one used below.
        if (record && !givenKey.empty() && record->key != givenKey)
            problem(tree_ / kTreeKeyFile, "records the key " + shortKey(record->key) +
                                              ", not the key given (" + shortKey(givenKey) + ")");
        // The given key wins, then the recorded one. An empty key means signatures are only
        // checked for presence, not verified.
        key_ = !givenKey.empty() ? givenKey : record ? record->key : std::string();
    }

    // Every file a publication signs, and every signature.
    void checkSignatures() {
        std::vector<fs::path> signedFiles;
        std::vector<fs::path> signatures;
        collect(signedFiles, signatures);
        // A tree with any signature is treated as signed; in an unsigned tree, missing signatures
        // are no problem.
        const bool treeIsSigned = !signatures.empty();
        if (treeIsSigned && key_.empty())
            problem(tree_, "the tree is signed but records no key: give the shops' key (--key)");
        for (const fs::path& file : signedFiles) {
            ++report_.filesChecked;
            const fs::path signature = file.string() + kSignatureSuffix;
            if (!fs::exists(fs::symlink_status(signature))) {
                if (treeIsSigned) problem(file, "no signature: shops with a key refuse it");
                continue;
            }
            // With no key there is nothing to verify against, so only the presence check above
            // applies.
            if (!key_.empty() && !verifyFile(key_, file, readText(signature)))
                problem(signature, "does not verify with the key " + shortKey(key_));
        }
        for (const fs::path& signature : signatures) {
            const std::string file = signature.string().substr(0, signature.string().size() - 4);
            // A signature whose file is gone is flagged; a link counts as missing because
            // symlink_status does not follow it.
            if (!fs::exists(fs::symlink_status(file))) problem(signature, "signs a missing file");
        }
    }

    void checkStagingLeftovers() {
        // Only top-level entries are looked at; staging folders are made directly in the tree.
        for (const fs::directory_entry& entry : fs::directory_iterator(tree_))
            if (isStagingFolder(entry.path()))
                problem(entry.path(),
                        "left by a zul-publish that did not finish (the next run removes it)");
    }

    void checkPackages() {
        for (const std::string& version : versionFoldersOf(tree_))
            for (const fs::directory_entry& entry : fs::directory_iterator(tree_ / version)) {
                const std::string name = entry.path().filename().string();
                if (name.ends_with(kRolloutSuffix)) {
                    checkRollout(
                        entry.path(),
                        version + "/" +
                            name.substr(0, name.size() - std::string(kRolloutSuffix).size()));
                } else if (name.ends_with(kManifestSuffix)) {
                    const std::string package = entry.path().string().substr(
                        0, entry.path().string().size() - std::string(kManifestSuffix).size());
                    if (!fs::exists(fs::symlink_status(package)))
                        problem(entry.path(), "describes a package the tree does not hold");
                    else
                        checkManifest(package, entry.path());
                } else if (entry.is_regular_file() && !isPackageCompanion(name) &&
                           !fs::exists(entry.path().string() + kManifestSuffix)) {
                    note(entry.path(), "no manifest: shops download it whole");
                }
            }
    }

    // A rollout record must read and name the package it stands beside; its signature is
    // checked with the others.
    void checkRollout(const fs::path& recordPath, const std::string& package) {
        // The package must be a regular file, not a link; the record is still parsed so that a bad
        // record is reported as well.
        if (!fs::is_regular_file(fs::symlink_status(tree_ / package)))
            problem(recordPath, "holds back a package the tree does not hold");
        try {
            const RolloutRecord record = parseRolloutRecord(readText(recordPath));
            if (record.path != package)
                problem(recordPath, "is the rollout record of " + record.path + ", not of " +
                                        package + ": shops refuse it");
        } catch (const RolloutRecordError& error) {
            problem(recordPath, std::string("cannot be read: ") + error.what());
        }
    }

    // Every revocation reads, is for the package beside it, and sends shops to a version that
    // holds that package. The package itself may be gone: prune leaves the revocation for the
    // shops still on it.
    void checkRevocations() {
        for (const std::string& version : versionFoldersOf(tree_))
            for (const fs::directory_entry& entry : fs::directory_iterator(tree_ / version)) {
                const std::string name = entry.path().filename().string();
                if (!name.ends_with(kRevocationSuffix)) continue;
                const std::string package =
                    name.substr(0, name.size() - std::string(kRevocationSuffix).size());
                RevocationRecord record;
                try {
                    record = parseRevocationRecord(readText(entry.path()));
                } catch (const RevocationRecordError& error) {
                    problem(entry.path(), std::string("cannot be read: ") + error.what());
                    continue;
                }
                // The checks are chained, so only the first failing one is reported for a record.
                // A revoked package that prune removed is expected and gives a note.
                if (record.path != version + "/" + package)
                    problem(entry.path(), "is for " + record.path + ", not the package beside it");
                else if (!fs::is_regular_file(tree_ / record.replacement / package))
                    problem(entry.path(), "names the replacement " + record.replacement +
                                              ", which does not hold " + package);
                else if (!fs::is_regular_file(tree_ / version / package))
                    note(entry.path(),
                         "revokes a pruned package: kept for the shops still on it");
            }
    }

    void checkUpdaters() {
        const fs::path folder = tree_ / kUpdaterFolder;
        if (!fs::is_directory(folder)) return;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".exe")) continue;
            const std::string version = name.substr(0, name.size() - 4);
            // The version stamp is compared only when the program is stamped as the updater, so a
            // foreign program gets one problem rather than two.
            if (stampedProgramName(entry.path().string()) != kUpdaterProgramName)
                problem(entry.path(), "is not stamped as the updater (\"name\":\"ZulUpdate\")");
            else if (GetFileVersionStr(entry.path().string()) != version)
                problem(entry.path(), "is stamped " + GetFileVersionStr(entry.path().string()) +
                                          ", not " + version);
        }
        const fs::path text = folder / kVersionText;
        // A tree without a version text names no updater, and that is allowed.
        if (!fs::exists(text)) return;
        std::string named = readText(text);
        while (!named.empty() && std::isspace(static_cast<unsigned char>(named.back())))
            named.pop_back();
        if (!isFourFieldVersion(named))
            problem(text, "does not hold a version of four numbers");
        else if (!fs::is_regular_file(folder / (named + ".exe")))
            problem(text, "names the updater " + named + ", which the tree does not hold");
    }

private:
    std::string relative(const fs::path& path) const {
        const std::string text = path.lexically_relative(tree_).generic_string();
        return text == "." ? std::string(".") : text;
    }

    void collect(std::vector<fs::path>& files, std::vector<fs::path>& signatures) const {
        auto take = [&](const fs::path& path) {
            // symlink_status keeps links out of both lists.
            if (!fs::is_regular_file(fs::symlink_status(path))) return;
            (path.string().ends_with(kSignatureSuffix) ? signatures : files).push_back(path);
        };
        for (const std::string& version : versionFoldersOf(tree_))
            for (const fs::directory_entry& entry :
                 fs::recursive_directory_iterator(tree_ / version))
                take(entry.path());
        if (fs::is_directory(tree_ / kUpdaterFolder))
            for (const fs::directory_entry& entry : fs::directory_iterator(tree_ / kUpdaterFolder))
                if (entry.path().filename() != kRunReportFile) take(entry.path());
        // The key record is checked against the key that signs it (chooseKey), which after a
        // change of keys is the previous one.
        for (const char* name : {kToolArchive, "flyway.rar.sig"}) take(tree_ / name);
    }

    void checkManifest(const fs::path& package, const fs::path& manifestPath) {
        PackageManifest manifest;
        try {
            manifest = parseManifest(readText(manifestPath));
        } catch (const ManifestError& error) {
            problem(manifestPath, std::string("cannot be read: ") + error.what());
            return;
        }
        UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
        std::error_code error;
        // The size is checked first, so the hash over packageSize bytes covers exactly the whole
        // file.
        if (fs::file_size(package, error) != manifest.packageSize) {
            problem(package, "is not the size its manifest says");
            return;
        }
        if (sha256OfRange(fd.get(), 0, manifest.packageSize) != manifest.packageSha256)
            problem(package, "is not the package its manifest describes (SHA-256)");
        std::map<std::string, std::string> entryDigests;
        for (const ManifestPiece& piece : manifest.pieces) {
            if (sha256OfRange(fd.get(), piece.offset, piece.size) != piece.sha256)
                problem(package, "the piece at " + std::to_string(piece.offset) +
                                     " is not what its manifest says");
            // Maps entry names to the digests their pieces should have; when two pieces share an
            // entry, the later one wins.
            if (!piece.entry.empty()) entryDigests[piece.entry] = piece.sha256;
        }
        for (const ManifestPatch& patch : manifest.patches)
            checkPatch(manifestPath.parent_path() / patch.path, patch, entryDigests, manifest);
    }

    void checkPatch(const fs::path& path, const ManifestPatch& patch,
                    const std::map<std::string, std::string>& entryDigests,
                    const PackageManifest& manifest) {
        // A link counts as missing here, since symlink_status does not follow it.
        if (!fs::is_regular_file(fs::symlink_status(path))) {
            problem(path, "listed in the manifest, missing");
            return;
        }
        const std::string bytes = readText(path);
        // The patch file itself is checked first; a corrupt patch is not applied.
        if (bytes.size() != patch.size || sha256Hex(bytes) != patch.sha256) {
            problem(path, "is not the patch its manifest lists (size or SHA-256)");
            return;
        }
        const auto entry = entryDigests.find(patch.entry);
        if (entry == entryDigests.end()) {
            problem(path, "is for " + patch.entry + ", which the package does not hold");
            return;
        }
        // The source is looked up by digest in every manifest of the tree, including this
        // package's own.
        const std::optional<std::string> older = fileWithDigest(patch.fromSha256);
        if (!older) {
            // Only a note: once the older packages are pruned, no source is left, and shops
            // holding it can still apply the patch.
            note(path, "not applied: no package in the tree holds the file it applies to");
            return;
        }
        uint64_t size = 0;
        // The last piece of the target entry gives the size passed to applyPatch.
        for (const ManifestPiece& piece : manifest.pieces)
            if (piece.entry == patch.entry) size = piece.size;
        const std::optional<std::string> made = applyPatch(*older, bytes, size);
        // A failed application and a wrong result are reported alike, by comparing against the
        // target entry's digest.
        if (!made || sha256Hex(*made) != entry->second)
            problem(path, "does not make " + patch.entry + " from the file it applies to");
    }

    // The bytes of an entry with this digest in any package of the tree that has a manifest.
    std::optional<std::string> fileWithDigest(const std::string& digest) {
        // Manifests are scanned version by version, oldest first. The first piece of a package
        // that actually holds the bytes wins; unreadable manifests and pieces with no entry are
        // skipped.
        for (const std::string& version : versionFoldersOf(tree_))
            for (const fs::directory_entry& entry : fs::directory_iterator(tree_ / version)) {
                const std::string name = entry.path().string();
                if (!name.ends_with(kManifestSuffix)) continue;
                PackageManifest manifest;
                try {
                    manifest = parseManifest(readText(entry.path()));
                } catch (const ManifestError&) {
                    continue;
                }
                for (const ManifestPiece& piece : manifest.pieces) {
                    if (piece.sha256 != digest || piece.entry.empty()) continue;
                    std::optional<std::string> bytes =
                        readPiece(name.substr(0, name.size() - 9), piece.offset, piece.size);
                    if (bytes) return bytes;
                }
            }
        return std::nullopt;
    }

    fs::path tree_;
    TreeVerification& report_;
    std::string key_;
};

}  // namespace

TreeVerification verifyTree(const fs::path& tree, const std::string& givenKey) {
    TreeVerification report;
    // A missing tree gives one problem and no further checks, since every check below walks the
    // folder.
    if (!fs::is_directory(tree)) {
        report.problems.push_back({tree.string(), "not a folder"});
        return report;
    }
    Verifier verifier(tree, report);
    verifier.checkStagingLeftovers();
    // chooseKey must run before checkSignatures, which reads key_.
    verifier.chooseKey(givenKey);
    verifier.checkSignatures();
    verifier.checkPackages();
    verifier.checkRevocations();
    verifier.checkUpdaters();
    return report;
}

}  // namespace zul
