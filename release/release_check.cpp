/*
 * Implements the shop's three checks on a verified release record: that it binds to the request,
 * how its version orders against the installation's, and whether the fetched file has the recorded
 * size and digest.
 */
#include "release_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "release_version.h"
#include "sha256.h"

namespace zul {

std::optional<BindingFault> bindingFault(const ReleaseRecord& record,
                                         const ReleaseRequest& request) {
    // Path is compared first, so a record wrong in both path and version reports OtherPath.
    // Versions compare as optionals, so two absent versions match.
    if (record.path != request.path) return BindingFault::OtherPath;
    if (record.version != request.version) return BindingFault::OtherVersion;
    return std::nullopt;
}

InstallOrder installOrder(const ReleaseRecord& record,
                          const std::optional<std::string>& installed) {
    if (!record.version || !installed) return InstallOrder::NotOlder;
    const std::optional<ReleaseVersion> candidate = parseReleaseVersion(*record.version);
    const std::optional<ReleaseVersion> current = parseReleaseVersion(*installed);
    if (!candidate || !current || *candidate >= *current) return InstallOrder::NotOlder;
    return record.installableOverNewer ? InstallOrder::OlderAllowed : InstallOrder::OlderRefused;
}

bool fileMatchesRecord(const ReleaseRecord& record, const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // Size and digest are taken from the same open descriptor, so the file hashed is the one whose
    // size was checked; anything that is not a regular file fails.
    const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       static_cast<uint64_t>(info.st_size) == record.size;
    const bool matches = sized && sha256OfRange(fd, 0, record.size) == record.sha256;
    ::close(fd);
    return matches;
}

}  // namespace zul
