#include "package_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "local_copy.h"
#include "patch_codec.h"
#include "received_ranges.h"
#include "sha256.h"
#include "unique_fd.h"
#include "whole_file.h"

namespace zul {
namespace {

// The patches of one rebuild are held in memory between their fetch and their use.
constexpr uint64_t kMaxPendingPatchBytes = 16ull << 20;

struct KeptPiece {
    const std::string* path;
    uint64_t offset;
};

// The installed file an entry would replace: none for a name the manifest could use to point
// outside the installation (the server would learn from the ranges it is not asked for what
// files the machine holds there).
std::string installedPathOf(const RebuildSources& sources, const std::string& entry) {
    if (!sources.installedPath || !isSafeEntryName(entry)) return {};
    return sources.installedPath(entry);
}

// A patch chosen for a piece, its bytes once fetched.
struct PendingPatch {
    size_t piece;
    const ManifestPatch* patch;
    std::string oldPath;
    std::string bytes;
};

// A plan is made by the same steps as the rebuild, reading what the rebuild reads: nothing is
// written, and the server is never asked.
class NoServer : public RemoteFiles {
public:
    bool fetch(const std::vector<RemoteRequest>&, const Sink&, std::string& failure) override {
        failure = "a plan asks the server for nothing";
        return false;
    }
};

class Rebuild {
public:
    Rebuild(const PackageManifest& manifest, const std::string& path, const RebuildSources& sources,
            RemoteFiles& remote, const RebuildOptions& options, RebuildPlan* plan = nullptr)
        : manifest_(manifest),
          path_(path),
          sources_(sources),
          remote_(remote),
          options_(options),
          plan_(plan) {}

    RebuildResult run() {
        open();
        indexKeptPackages();
        for (const ManifestPatch& patch : manifest_.patches)
            patchesByEntry_[patch.entry].push_back(&patch);
        std::vector<size_t> wanted;
        for (size_t i = 0; i < manifest_.pieces.size(); ++i)
            if (!placeLocally(i)) wanted.push_back(i);
        std::vector<size_t> retry;
        if (!fetch(wanted, patches_)) return failed();
        // A plan takes every chosen patch to work and every received byte to be right: what a
        // rebuild finds otherwise is fetched by a second request it cannot foresee.
        if (plan_) return planned();
        for (PendingPatch& pending : patches_)
            if (!applyFetchedPatch(pending)) retry.push_back(pending.piece);
        patches_.clear();
        // A piece completed onto bytes of the record is checked: the record is only a hint.
        for (size_t index : completedOnRecord_)
            if (!pieceInPlace(manifest_.pieces[index])) retry.push_back(index);
        received_.clear();
        if (!retry.empty() && !fetch(retry, patches_)) return failed();
        return finish();
    }

private:
    void open() {
        if (plan_) return openForPlan();
        int flags = O_RDWR | O_CREAT | (options_.keepPartial ? 0 : O_TRUNC);
        out_.reset(openOwnFile(path_, flags, 0644));
        struct stat status {};
        if (!out_.valid() || ::fstat(out_.get(), &status) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot open " + path_);
        existing_ = static_cast<uint64_t>(status.st_size);
        if (options_.keepPartial) received_ = readReceivedRanges(recordPath(), manifest_);
        std::error_code ignored;
        std::filesystem::remove(recordPath(), ignored);
        countEntries();
    }

    // The package file as a rebuild would find it: what it holds counts only with keepPartial
    // (the rebuild starts it empty otherwise); a file that is not there holds nothing.
    void openForPlan() {
        countEntries();
        if (!options_.keepPartial) return;
        out_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat status {};
        if (!out_.valid() || ::fstat(out_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            out_.reset();
            return;
        }
        existing_ = static_cast<uint64_t>(status.st_size);
        received_ = readReceivedRanges(recordPath(), manifest_);
    }

    void countEntries() {
        result_.counts.packageBytes = manifest_.packageSize;
        for (const ManifestPiece& piece : manifest_.pieces)
            if (!piece.entry.empty()) ++result_.counts.entries;
    }

    void indexKeptPackages() {
        for (const KeptPackage& kept : sources_.kept) {
            struct stat status {};
            if (::stat(kept.path.c_str(), &status) != 0 ||
                static_cast<uint64_t>(status.st_size) != kept.manifest.packageSize)
                continue;
            for (const ManifestPiece& piece : kept.manifest.pieces)
                if (!piece.entry.empty())
                    keptPieces_.emplace(piece.sha256, KeptPiece{&kept.path, piece.offset});
        }
    }

    // True when the piece is in place without the server (or is waiting for its patch).
    bool placeLocally(size_t index) {
        const ManifestPiece& piece = manifest_.pieces[index];
        const bool placed = alreadyInPlace(piece) || fromManifest(piece) ||
                            (!piece.entry.empty() && fromFiles(index));
        localDone_ += piece.size;
        if (options_.localProgress) options_.localProgress(localDone_, manifest_.packageSize);
        return placed;
    }

    bool alreadyInPlace(const ManifestPiece& piece) {
        if (!options_.keepPartial || !pieceInPlace(piece)) return false;
        if (!piece.entry.empty()) {
            ++result_.counts.fromPartial;
            noteInstalledIfSame(piece);
        }
        return true;
    }

    bool pieceInPlace(const ManifestPiece& piece) const {
        return piece.offset + piece.size <= existing_ &&
               sha256OfRange(out_.get(), piece.offset, piece.size) == piece.sha256;
    }

    std::string recordPath() const { return path_ + kReceivedRangesSuffix; }

    bool touchesRecord(const ManifestPiece& piece) const {
        const std::vector<ByteSpan> missing =
            spansMissingFrom({piece.offset, piece.size}, received_);
        return missing.size() != 1 || missing[0].size != piece.size;
    }

    // A piece an earlier run left in the file: its installed file, when that already holds the
    // piece's bytes, stays in place as the earlier run would have left it. It is read, not copied.
    void noteInstalledIfSame(const ManifestPiece& piece) {
        const std::string installed = installedPathOf(sources_, piece.entry);
        if (installed.empty()) return;
        const LocalSource source(installed);
        if (source.size() == piece.size && copier_.digest(source, 0, piece.size) == piece.sha256)
            noteUnchanged(piece.entry, installed, source);
    }

    // Bytes the manifest carries (the archive headers) are used when their digest is the piece's;
    // otherwise the piece is fetched like any other.
    bool fromManifest(const ManifestPiece& piece) {
        if (piece.bytes.size() != piece.size || sha256Hex(piece.bytes) != piece.sha256)
            return false;
        writeAt(piece.offset, piece.bytes.data(), piece.bytes.size());
        return true;
    }

    bool fromFiles(size_t index) {
        const ManifestPiece& piece = manifest_.pieces[index];
        const std::string installed = installedPathOf(sources_, piece.entry);
        std::string installedSha;
        // A copy writes as it digests: where an earlier run received bytes of the piece, a
        // source is digested first, so that a file that turns out different does not overwrite
        // them.
        const bool received = touchesRecord(piece);
        if (!installed.empty()) {
            LocalSource source(installed);
            if (received && source.size() == piece.size) installedSha = source.sha256();
            if (source.size() == piece.size && (!received || installedSha == piece.sha256)) {
                installedSha = copyPiece(source, 0, piece.offset, piece.size);
                if (installedSha == piece.sha256) {
                    ++result_.counts.fromInstallation;
                    noteUnchanged(piece.entry, installed, source);
                    return true;
                }
            }
        }
        const auto kept = keptPieces_.find(piece.sha256);
        if (kept != keptPieces_.end() && !received) {
            LocalSource source(*kept->second.path);
            if (copyPiece(source, kept->second.offset, piece.offset, piece.size) == piece.sha256) {
                ++result_.counts.fromKept;
                return true;
            }
        }
        return !installed.empty() && choosePatch(index, installed, std::move(installedSha));
    }

    // The file read is the one its path names (no link, not replaced meanwhile) and was not
    // changed while it was read.
    void noteUnchanged(const std::string& entry, const std::string& path,
                       const LocalSource& source) {
        const std::optional<FileIdentity> after = identityOfOpenFile(source.fd());
        if (after && *after == source.identity() && identityOfPath(path) == after)
            result_.unchanged.push_back({entry, path, *after, copier_.lastCrc32()});
    }

    // A patch listed for the installed file's digest waits for its bytes; the piece counts as
    // placed until the patch fails.
    // Only the patches listed for the entry are looked at, and the installed file is read at most
    // once: the work stays linear in the manifest. A patch is used only when it is smaller than
    // the file it makes, and only for files (old and new) that a patch may be applied to.
    bool choosePatch(size_t index, const std::string& installed, std::string installedSha) {
        const ManifestPiece& piece = manifest_.pieces[index];
        if (piece.size > kMaxPatchedFileBytes) return false;
        const auto listed = patchesByEntry_.find(piece.entry);
        if (listed == patchesByEntry_.end()) return false;
        if (installedSha.empty()) {
            const LocalSource source(installed);
            if (source.size() > kMaxPatchedFileBytes) return false;
            installedSha = source.sha256();
        }
        if (installedSha.empty()) return false;
        for (const ManifestPatch* each : listed->second) {
            const ManifestPatch& patch = *each;
            if (patch.size >= piece.size || patch.fromSha256 != installedSha) continue;
            // Fetched patches wait in memory for their turn: beyond a bound the rest of the
            // entries come by range instead.
            if (patch.size > kMaxPendingPatchBytes - pendingPatchBytes_) return false;
            pendingPatchBytes_ += patch.size;
            patches_.push_back({index, &patch, installed, {}});
            return true;
        }
        return false;
    }

    // Fetches the pieces by range, but for the bytes the record says an earlier run received,
    // and the patches whole.
    bool fetch(const std::vector<size_t>& pieces, std::vector<PendingPatch>& patches) {
        std::vector<ByteSpan> spans;
        for (size_t index : pieces) {
            const ManifestPiece& piece = manifest_.pieces[index];
            const std::vector<ByteSpan> missing =
                spansMissingFrom({piece.offset, piece.size}, received_);
            if (missing.size() != 1 || missing[0].size != piece.size)
                completedOnRecord_.push_back(index);
            spans.insert(spans.end(), missing.begin(), missing.end());
            if (!piece.entry.empty()) ++result_.counts.fromServer;
        }
        std::vector<RemoteRequest> requests = planPackageRanges(spans, options_.ranges, received_);
        const size_t packageRequests = requests.size();
        std::vector<uint64_t> got(packageRequests, 0);  // received from each request's start
        for (PendingPatch& pending : patches) {
            requests.push_back({pending.patch->path, 0, pending.patch->size});
            pending.bytes.assign(static_cast<size_t>(pending.patch->size), '\0');
        }
        if (requests.empty()) return true;
        result_.counts.requests += requests.size();
        if (plan_) {
            plan_->requests = std::move(requests);
            plan_->packageRequests = packageRequests;
            return true;
        }
        auto sink = [&](size_t index, uint64_t at, const char* data, size_t size) {
            const RemoteRequest& request = requests.at(index);
            if (at > request.size || size > request.size - at)
                throw std::runtime_error("the server sent more than was asked for");
            result_.counts.fetchedBytes += size;
            if (index >= packageRequests) {
                patches[index - packageRequests].bytes.replace(static_cast<size_t>(at), size, data,
                                                               size);
            } else {
                writeAt(request.offset + at, data, size);
                if (at <= got[index]) got[index] = std::max(got[index], at + size);
            }
        };
        if (remote_.fetch(requests, sink, result_.failure)) return true;
        // What arrived stays at its place for the next run, which asks only for the rest.
        std::vector<ByteSpan> kept = received_;
        for (size_t i = 0; i < packageRequests; ++i) kept.push_back({requests[i].offset, got[i]});
        try {
            writeReceivedRanges(recordPath(), manifest_, kept);
        } catch (const std::exception&) {
            // Without the record the next run fetches these bytes again: nothing is lost.
        }
        return false;
    }

    bool applyFetchedPatch(PendingPatch& pending) {
        const ManifestPiece& piece = manifest_.pieces[pending.piece];
        if (sha256Hex(pending.bytes) == pending.patch->sha256) {
            // Cut short or changed since it was chosen, the old file gives another result,
            // which its digest refuses: the entry then comes by range.
            const std::optional<std::string> older =
                readSmallFile(pending.oldPath, kMaxPatchedFileBytes);
            if (older) {
                const std::optional<std::string> made =
                    applyPatch(*older, pending.bytes, piece.size);
                if (made && sha256Hex(*made) == piece.sha256) {
                    writeAt(piece.offset, made->data(), made->size());
                    ++result_.counts.fromPatches;
                    return true;
                }
            }
        }
        ++result_.counts.failedPatches;
        return false;
    }

    // The SHA-256 of the source's bytes, copied into the package at `at` unless this is a plan.
    std::string copyPiece(const LocalSource& source, uint64_t from, uint64_t at, uint64_t size) {
        if (plan_) return copier_.digest(source, from, size);
        return copier_.copy(source, from, out_.get(), at, size);
    }

    void writeAt(uint64_t offset, const char* data, size_t size) {
        if (plan_) return;
        if (!writeAllAt(out_.get(), offset, data, size))
            throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
    }

    RebuildResult finish() {
        if (::ftruncate(out_.get(), static_cast<off_t>(manifest_.packageSize)) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
        if (sha256OfRange(out_.get(), 0, manifest_.packageSize) != manifest_.packageSha256) {
            result_.failureKind = RebuildFailure::Unusable;
            result_.failure = "the rebuilt package's SHA-256 differs from the manifest's";
            return result_;
        }
        result_.complete = true;
        return result_;
    }

    RebuildResult planned() {
        plan_->counts = result_.counts;
        plan_->counts.fromPatches = patches_.size();
        for (size_t i = 0; i < plan_->requests.size(); ++i) {
            const uint64_t size = plan_->requests[i].size;
            (i < plan_->packageRequests ? plan_->rangeBytes : plan_->patchBytes) += size;
        }
        plan_->counts.fetchedBytes = plan_->rangeBytes + plan_->patchBytes;
        plan_->unchanged = result_.unchanged;
        return result_;
    }

    RebuildResult failed() {
        result_.failureKind =
            remote_.failedForNow() ? RebuildFailure::Network : RebuildFailure::Unusable;
        result_.stopped = remote_.stopped();
        if (result_.failure.empty()) result_.failure = "the server's answer was not usable";
        return result_;
    }

    const PackageManifest& manifest_;
    const std::string& path_;
    const RebuildSources& sources_;
    RemoteFiles& remote_;
    const RebuildOptions& options_;
    RebuildPlan* plan_;  // set: only plan, into it
    UniqueFd out_;
    uint64_t existing_ = 0;
    uint64_t localDone_ = 0;
    uint64_t pendingPatchBytes_ = 0;
    std::vector<ByteSpan> received_;         // bytes an earlier run received, from its record
    std::vector<size_t> completedOnRecord_;  // pieces fetched in part onto those bytes
    std::multimap<std::string, KeptPiece> keptPieces_;
    std::unordered_map<std::string, std::vector<const ManifestPatch*>> patchesByEntry_;
    std::vector<PendingPatch> patches_;
    LocalCopier copier_;
    RebuildResult result_;
};

}  // namespace

uint64_t bytesAvailableLocally(const PackageManifest& manifest, const RebuildSources& sources) {
    std::set<std::string> kept;
    for (const KeptPackage& package : sources.kept)
        for (const ManifestPiece& piece : package.manifest.pieces) kept.insert(piece.sha256);
    std::set<std::string> patched;
    for (const ManifestPatch& patch : manifest.patches) patched.insert(patch.entry);
    uint64_t available = 0;
    for (const ManifestPiece& piece : manifest.pieces) {
        if (piece.entry.empty()) continue;
        struct stat status {};
        const std::string installed = installedPathOf(sources, piece.entry);
        const bool present = !installed.empty() && ::stat(installed.c_str(), &status) == 0 &&
                             S_ISREG(status.st_mode);
        if ((present &&
             (static_cast<uint64_t>(status.st_size) == piece.size || patched.count(piece.entry))) ||
            kept.count(piece.sha256))
            available += piece.size;
    }
    return available;
}

uint64_t entryBytesToUnpack(const PackageManifest& manifest, const RebuildSources& sources) {
    uint64_t bytes = 0;
    for (const ManifestPiece& piece : manifest.pieces) {
        if (piece.entry.empty()) continue;
        struct stat status {};
        const std::string installed = installedPathOf(sources, piece.entry);
        if (installed.empty() || ::stat(installed.c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) != piece.size)
            bytes += piece.size;
    }
    return bytes;
}

RebuildPlan planRebuild(const PackageManifest& manifest, const std::string& packagePath,
                        const RebuildSources& sources, const RebuildOptions& options) {
    RebuildPlan plan;
    NoServer server;
    Rebuild(manifest, packagePath, sources, server, options, &plan).run();
    return plan;
}

RebuildResult rebuildPackage(const PackageManifest& manifest, const std::string& packagePath,
                             const RebuildSources& sources, RemoteFiles& remote,
                             const RebuildOptions& options) {
    try {
        return Rebuild(manifest, packagePath, sources, remote, options).run();
    } catch (const std::system_error& error) {
        RebuildResult result;
        result.failureKind = RebuildFailure::Local;
        result.failure = error.what();
        result.localError = error.code().value();
        return result;
    }
}

}  // namespace zul
