#include "manifest_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "sha256.h"
#include "unique_fd.h"

namespace zul {
namespace {

// Archive headers up to this size are carried in the manifest itself (a header is some dozens of
// bytes; the largest block of them is the archive's end and its first file's header).
constexpr uint64_t kMaxInlineHeaderBytes = 64 << 10;

// The pieces of a package of `size` bytes: every span with data, and the headers before, between
// and after them.
std::vector<ManifestPiece> piecesOf(uint64_t size, const std::vector<Rar5Writer::DataSpan>& spans) {
    std::vector<ManifestPiece> pieces;
    uint64_t next = 0;
    for (const Rar5Writer::DataSpan& span : spans) {
        if (span.size == 0) continue;
        if (span.offset < next || span.offset + span.size > size)
            throw std::runtime_error("package data out of order: " + span.name);
        if (span.offset > next) pieces.push_back({next, span.offset - next, {}, {}, {}});
        pieces.push_back({span.offset, span.size, {}, span.name, {}});
        next = span.offset + span.size;
    }
    if (next < size) pieces.push_back({next, size - next, {}, {}, {}});
    return pieces;
}

}  // namespace

PackageManifest describePackage(const std::string& packagePath,
                                const std::vector<Rar5Writer::DataSpan>& spans) {
    UniqueFd fd(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0)
        throw std::runtime_error("cannot read " + packagePath);
    PackageManifest manifest;
    manifest.packageSize = static_cast<uint64_t>(status.st_size);
    manifest.pieces = piecesOf(manifest.packageSize, spans);
    Sha256 whole;
    Sha256 piece;
    std::vector<char> buffer(1 << 20);
    for (ManifestPiece& current : manifest.pieces) {
        const bool carried = current.entry.empty() && current.size <= kMaxInlineHeaderBytes;
        for (uint64_t done = 0; done < current.size;) {
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(buffer.size(), current.size - done));
            const ssize_t got =
                ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(current.offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw std::runtime_error("cannot read " + packagePath);
            whole.update(buffer.data(), static_cast<size_t>(got));
            piece.update(buffer.data(), static_cast<size_t>(got));
            if (carried) current.bytes.append(buffer.data(), static_cast<size_t>(got));
            done += static_cast<uint64_t>(got);
        }
        current.sha256 = piece.hexDigest();
    }
    manifest.packageSha256 = whole.hexDigest();
    return manifest;
}

}  // namespace zul
