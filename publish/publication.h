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
// With a signer, every file gets "<file>.sig" beside it, and the tree records the signer's key
// (signing_key_record.h). Everything is first written into a staging folder inside the tree and
// flushed to disk, then moved into place (tree_placement.h): a new version folder appears whole
// in one rename; a file replaced in an existing folder is replaced whole, its signature first;
// the updater version text comes last, so a server never names an updater it does not hold yet.
//
// One publication at a time works on a tree (tree_lock.h); it first removes the staging folders
// of runs that were killed. Run again after it was killed, the same publication finishes what
// the killed run left undone: files the tree holds with the same bytes stay, and only other
// bytes under a published name are a conflict.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "folder_archive.h"
#include "package_manifests.h"
#include "tree_placement.h"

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
    // A package, updater or tool archive that the tree holds with other bytes is replaced only
    // when asked: shops may hold the published one half downloaded.
    bool replace = false;
    // Signed files into a tree of unsigned ones, or the reverse, only when asked: installations
    // with a public key refuse every unsigned file.
    bool mixedSigning = false;
    // Every package gets its manifest; patches come from this many earlier versions.
    PatchSettings patches;
    // The raw public half of the signer's key: checked against the key the tree records, and
    // recorded by the tree's first signed publication. Empty: no such check (unsigned, or a
    // caller that signs otherwise).
    std::string signingKey;
};

struct PublishResult {
    std::vector<std::string> placed;          // files moved into place, relative to the tree
    std::vector<std::string> alreadyThere;    // files the tree held with the same bytes
    std::vector<std::string> removedStaging;  // staging folders of killed runs removed
    bool keyRecorded = false;                 // the tree's key record was written
    std::string versionTextLeft;              // the version text named a newer updater: kept
};

// Checks every name, the stamps of the updater (it must be the updater, stamped with the version
// it is published as: the updater reads it to know that it is current) and of the programs a
// package carries, the tree's key and how the tree is signed first, and what the tree holds
// under the published names once the files are staged (PublishError naming the fault; nothing is
// moved into the tree then), then publishes, making the tree's folder when it does not exist
// yet. A failure removes the staging folder; files already moved into place stay, each of them
// whole.
PublishResult publish(const std::filesystem::path& tree, const Publication& publication,
                      const FileSigner& signer);

}  // namespace zul
