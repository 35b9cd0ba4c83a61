#include "rebuild_progress.h"

#include <algorithm>

namespace zul {

RebuildProgress::RebuildProgress(const PackageManifest& manifest) : manifest_(manifest) {
    for (const ManifestPatch& patch : manifest.patches) patchEntries_[patch.path] = &patch.entry;
}

void RebuildProgress::planned(const std::vector<RemoteRequest>& requests) {
    requests_ = requests;
    receivedNow_.assign(requests.size(), 0);
    for (const RemoteRequest& request : requests) toFetch_ += request.size;
}

void RebuildProgress::received(size_t index, uint64_t bytes) {
    if (index >= requests_.size()) return;
    // A request made again reports from the bytes it already had: only growth counts.
    if (bytes > receivedNow_[index]) {
        fetched_ += bytes - receivedNow_[index];
        receivedNow_[index] = bytes;
    }
    const std::string name = entryOf(requests_[index], bytes == 0 ? 0 : bytes - 1);
    if (!name.empty()) entry_ = name;
}

double RebuildProgress::percentDone() const {
    return DownloadStatistics::percentDone(static_cast<int64_t>(fetched_),
                                           static_cast<int64_t>(toFetch_));
}

// The entry a byte of a request belongs to: the patch's entry for a patch, else the piece of the
// package that holds the byte (archive headers have no name).
std::string RebuildProgress::entryOf(const RemoteRequest& request, uint64_t at) const {
    if (!request.path.empty()) {
        const auto patch = patchEntries_.find(request.path);
        return patch == patchEntries_.end() ? std::string() : *patch->second;
    }
    const uint64_t offset = request.offset + at;
    const auto& pieces = manifest_.pieces;
    auto after = std::upper_bound(
        pieces.begin(), pieces.end(), offset,
        [](uint64_t byte, const ManifestPiece& piece) { return byte < piece.offset; });
    if (after == pieces.begin()) return {};
    return std::prev(after)->entry;
}

}  // namespace zul
