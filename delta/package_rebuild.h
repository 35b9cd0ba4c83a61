#pragma once
// Builds a package file in the download folder from what the installation already holds, the
// way its manifest describes it, cheapest source first:
//   1. bytes already at their place in the file (a run that was ended half-way), or carried by
//      the manifest itself (the archive headers),
//   2. the installed file of an entry, or an entry of a package kept in the download folder,
//      whose digest is the entry's,
//   3. a patch from the installed file, when the manifest lists one for its digest (the result's
//      digest is checked; a patch that fails leaves the entry to step 4),
//   4. the byte ranges from the package on the server: entries and the archive headers.
// Every piece copied is checked against its digest as it is copied, and the finished file
// against the package's size and digest. The file is written piece by piece, never held whole.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_identity.h"
#include "package_manifest.h"
#include "range_plan.h"
#include "remote_files.h"

namespace zul {

// A package of an earlier update left in the download folder, with its manifest.
struct KeptPackage {
    std::string path;
    PackageManifest manifest;
};

struct RebuildSources {
    // The installed file that an entry of the package would replace; empty for none.
    std::function<std::string(const std::string& entry)> installedPath;
    std::vector<KeptPackage> kept;
};

struct RebuildOptions {
    // Pieces already in the file at their offsets stay (else the file is started empty).
    bool keepPartial = true;
    RangePlanLimits ranges;
    // Bytes of the package placed from local sources so far, of the package's size.
    std::function<void(uint64_t done, uint64_t total)> localProgress;
};

struct RebuildCounts {
    size_t entries = 0;           // entries with data in the package
    size_t fromPartial = 0;       // of them, already in the file from an earlier run
    size_t fromInstallation = 0;  // copied from installed files
    size_t fromKept = 0;          // copied from a kept package
    size_t fromPatches = 0;       // made by a patch
    size_t fromServer = 0;        // fetched by range
    size_t failedPatches = 0;     // patches that did not give the entry (fetched by range)
    size_t requests = 0;          // requests made to the server
    uint64_t fetchedBytes = 0;    // bytes received from the server, patches included
    uint64_t packageBytes = 0;
};

// An installed file found to hold exactly an entry's data, and the file's identity while it was
// read: as long as the identity is unchanged, unpacking the entry onto it would change nothing.
struct UnchangedFile {
    std::string entry;
    std::string path;
    FileIdentity identity;
    uint32_t crc32 = 0;  // of its bytes
};

// What kept a rebuild from giving the package.
enum class RebuildFailure {
    None,
    Unusable,  // the server's answers cannot give it (ranges ignored, a status that is no passing
               // trouble), or the result's digest is not the manifest's
    Network,   // the server could not be reached or stayed busy past the retries: the bytes
               // received are in the file, each piece found again by a later rebuild
    Local,     // the package file cannot be opened or written (a full disk, no write access)
};

struct RebuildResult {
    bool complete = false;  // the file is the package: size and digest checked
    RebuildFailure failureKind = RebuildFailure::None;
    bool stopped = false;  // not complete because the operator stopped the fetch
    std::string failure;   // why not, when not
    int localError = 0;    // the errno of a Local failure
    RebuildCounts counts;
    std::vector<UnchangedFile> unchanged;
};

// Bytes of the package that the sources may give without the server, told from sizes alone:
// installed files of an entry's size, entries of kept packages, entries with a patch for an
// installed file. Nothing is read.
uint64_t bytesAvailableLocally(const PackageManifest& manifest, const RebuildSources& sources);

// Bytes of entries whose installed file is missing or of another size: about what the unpacking
// of the rebuilt package will write into the installation. Nothing is read.
uint64_t entryBytesToUnpack(const PackageManifest& manifest, const RebuildSources& sources);

// What a rebuild would do with the sources as they are now, told by the same steps without
// writing anything or asking the server: the pieces already in the package file (with
// keepPartial), the installed files and kept packages are read and digested as the rebuild reads
// them. Chosen patches are taken to work and received bytes to be right (what a rebuild finds
// otherwise it fetches by range in a second request).
struct RebuildPlan {
    // As the rebuild would count them; fromPatches: patches chosen, fetchedBytes: the bytes of
    // every request.
    RebuildCounts counts;
    std::vector<RemoteRequest> requests;  // the package's ranges, then the patches
    size_t packageRequests = 0;           // of them, the package's ranges
    uint64_t rangeBytes = 0;              // asked for of the package, gaps joined over included
    uint64_t patchBytes = 0;              // of the patches, fetched whole
    std::vector<UnchangedFile> unchanged;
};

RebuildPlan planRebuild(const PackageManifest& manifest, const std::string& packagePath,
                        const RebuildSources& sources, const RebuildOptions& options = {});

// A package file that cannot be opened or written (a full disk, no write access) ends the rebuild
// as a Local failure: one of the machine, not of the package or the server.
RebuildResult rebuildPackage(const PackageManifest& manifest, const std::string& packagePath,
                             const RebuildSources& sources, RemoteFiles& remote,
                             const RebuildOptions& options = {});

}  // namespace zul
