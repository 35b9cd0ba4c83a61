#pragma once
// What a shop checks of a release record whose signature verified, before and after it fetches
// the file the record describes: that the record is the one of the address and version it asked
// for, that it is not older than what it already runs (unless the vendor allows it), and that
// the file it got is the record's size and SHA-256.
#include <filesystem>
#include <optional>
#include <string>

#include "release_record.h"

namespace zul {

// What the shop asked for: the file's path in the tree and, for a package or an updater, its
// version.
struct ReleaseRequest {
    std::string path;
    std::optional<std::string> version;
};

enum class BindingFault {
    OtherPath,     // the record describes a file at another address
    OtherVersion,  // the record's version is not the version asked for (or it has none)
};

// Why a record does not belong to the request, or nothing when it does.
std::optional<BindingFault> bindingFault(const ReleaseRecord& record,
                                         const ReleaseRequest& request);

enum class InstallOrder {
    NotOlder,      // the same version or a newer one, or nothing to compare with
    OlderAllowed,  // older, and the record allows it over newer versions
    OlderRefused,  // older, without that allowance
};

// The record's version against the version the installation holds (the last one installed, or
// the running updater's own). A record or installed version that is no version compares as
// nothing: the binding check refuses records without the version asked for.
InstallOrder installOrder(const ReleaseRecord& record, const std::optional<std::string>& installed);

// True when the file has the record's size and SHA-256, read 1 MiB at a time.
bool fileMatchesRecord(const ReleaseRecord& record, const std::filesystem::path& file);

}  // namespace zul
