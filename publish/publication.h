#pragma once
// One publication into an update server's tree (the folder behind the updater's HttpServer):
//
//   <version>/<package name>          a package made from a folder, for one installation type
//   zulupdate/<version>.exe           a new updater, and zulupdate/zulupdateversion.txt naming it
//   flyway.rar                        the migration tool archive made from a tool folder
//   <version>/<package name>.manifest what the package is made of, for installations that
//                                     rebuild it (package_manifests.h), with its patches in
//                                     <version>/<package name>.patches/
//
// With a signer, every file gets "<file>.sig" beside it. Everything is first written into a
// staging folder inside the tree and flushed to disk, then moved into place: a new version folder
// appears whole in one rename; a file replaced in an existing folder is replaced whole, its
// signature first; the updater version text comes last, so a server never names an updater it
// does not hold yet.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "folder_archive.h"
#include "package_manifests.h"

namespace zul {

struct PackageSource {
    std::string versionFolder;  // "1.2.3.4" or "1.2.3.4.7"
    std::string fileName;       // "client.rar", or a name of the publisher's choice
    std::filesystem::path folder;
};

struct UpdaterSource {
    std::string version;  // four fields
    std::filesystem::path executable;
};

struct Publication {
    std::vector<PackageSource> packages;
    std::optional<UpdaterSource> updater;
    std::optional<std::filesystem::path> toolFolder;
    // A package, updater or tool archive already in the tree is replaced only when asked: shops
    // may hold the published one half downloaded.
    bool replace = false;
    // Signed files into a tree of unsigned ones, or the reverse, only when asked: installations
    // with a public key refuse every unsigned file.
    bool mixedSigning = false;
    // Every package gets its manifest; patches come from this many earlier versions.
    PatchSettings patches;
};

// Returns the detached signature of a whole file.
using FileSigner = std::function<std::string(const std::filesystem::path& file)>;

// Checks every name, the updater's stamped file version (it must be the version it is published
// as: the updater reads it to know that it is current), what the tree already holds and how it
// is signed first (PublishError naming the fault; nothing is written then), then
// publishes, making the tree's folder when it does not exist yet. Returns the files placed,
// relative to the tree. A failure removes the staging folder; files already moved into place stay,
// each of them whole.
std::vector<std::string> publish(const std::filesystem::path& tree, const Publication& publication,
                                 const FileSigner& signer);

}  // namespace zul
