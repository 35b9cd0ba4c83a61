/*
 * Reads local files with pread and writes with pwrite rather than through a mapping. A LocalSource
 * opens a file once and keeps the descriptor with the size and identity read from it at that
 * moment. LocalCopier::copy streams a range of that source in 1 MiB blocks through SHA-256 and
 * CRC-32, and writes it at an offset of an output descriptor when one is given. readSmallFile
 * loads a bounded file whole. Every read loop retries on EINTR and takes a read of zero bytes to
 * mean the file is shorter than asked.
 */
#include "local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "crc32.h"
#include "sha256.h"

namespace zul {
namespace {

constexpr size_t kCopyBlock = 1 << 20;

}  // namespace

LocalSource::LocalSource(const std::string& path) {
    // O_NONBLOCK keeps the open of a fifo without a writer from waiting; the identity read next
    // decides whether the descriptor is kept.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return;
    const std::optional<FileIdentity> identity = identityOfOpenFile(fd.get());
    if (!identity) return;
    // The descriptor is kept only once the identity is known, so valid() implies that size_ and
    // identity_ are set.
    fd_ = std::move(fd);
    size_ = identity->size;
    identity_ = *identity;
}

std::string LocalSource::sha256() const {
    // Hashes the size recorded at open, not the file's current length.
    return valid() ? sha256OfRange(fd_.get(), 0, size_) : std::string();
}

std::string LocalCopier::copy(const LocalSource& source, uint64_t from, int out, uint64_t at,
                              uint64_t size) {
    if (!source.valid()) return {};
    buffer_.resize(kCopyBlock);
    Sha256 digest;
    // Reset before the first read, so lastCrc32 covers this copy only; after an early return it
    // holds the CRC of the bytes read so far.
    crc32_ = 0;
    for (uint64_t done = 0; done < size;) {
        // For size 2.5 MiB the blocks are 1 MiB, 1 MiB and 0.5 MiB.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, size - done));
        const ssize_t got =
            ::pread(source.fd(), buffer_.data(), want, static_cast<off_t>(from + done));
        if (got < 0 && errno == EINTR) continue;
        // A read of zero bytes is the end of the file before `size` bytes: the empty result tells
        // the caller the range is not there.
        if (got <= 0) return {};
        digest.update(buffer_.data(), static_cast<size_t>(got));
        crc32_ = crc32Continued(crc32_, buffer_.data(), static_cast<size_t>(got));
        // A negative `out` is how digest() asks for hashing alone.
        if (out >= 0 && !writeAllAt(out, at + done, buffer_.data(), static_cast<size_t>(got)))
            throw std::system_error(errno, std::generic_category(), "cannot write the package");
        done += static_cast<uint64_t>(got);
    }
    return digest.hexDigest();
}

bool writeAllAt(int fd, uint64_t offset, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (written <= 0) return false;
        data += written;
        offset += static_cast<uint64_t>(written);
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace zul

namespace zul {

std::optional<std::string> readSmallFile(const std::string& path, uint64_t limit) {
    const LocalSource source(path);
    // The limit is checked against the size at open; the loop reads exactly that many bytes, so a
    // file that grew meanwhile is read only up to its old length.
    if (!source.valid() || source.size() > limit) return std::nullopt;
    std::string bytes(static_cast<size_t>(source.size()), '\0');
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t got = ::pread(source.fd(), bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<size_t>(got);
    }
    return bytes;
}

}  // namespace zul
