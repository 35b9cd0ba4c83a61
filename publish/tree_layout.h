#pragma once
// Where a publication puts what in an update server's tree, and how the tree is read back:
//
//   <version>/<package name>            a package (version: four numbers, or five with a small
//                                       version), "<package>.manifest", "<package>.patches/",
//                                       "<package>.release" and "<package>.rollout"
//   zulupdate/<version>.exe             an updater; zulupdate/zulupdateversion.txt names one
//   flyway.rar                          the migration tool archive
//   publisher.key                       the tree's signing key (tree_key.h)
//   <file>.sig                          the signature of <file>
//   <version>/<package>.revoked         the package's revocation (revocation_record.h)
#include <filesystem>
#include <string>
#include <vector>

namespace zul {

inline constexpr char kUpdaterFolder[] = "zulupdate";
inline constexpr char kVersionText[] = "zulupdateversion.txt";
inline constexpr char kToolArchive[] = "flyway.rar";
inline constexpr char kPatchFolderSuffix[] = ".patches";
// zulupdate/report: the empty file the shops' run reports ask for; nothing signs it.
inline constexpr char kRunReportFile[] = "report";

// The numbers of a version folder's name ("1.2.3.4.7" gives 1, 2, 3, 4, 7), for ordering.
std::vector<unsigned long> versionNumbers(const std::string& versionFolder);

// The version folders of the tree, oldest first.
std::vector<std::string> versionFoldersOf(const std::filesystem::path& tree);

// The published files of a tree (packages, updaters, the tool archive), without signatures,
// manifests or patches.
std::vector<std::filesystem::path> publishedFiles(const std::filesystem::path& tree);

// The names of the packages in one version folder (regular files, not links, that are no
// companion), in order of name; none when the folder is not there.
std::vector<std::string> packagesOfVersion(const std::filesystem::path& tree,
                                           const std::string& version);

// True for a name a publication gives a file inside a version folder besides packages: a
// manifest, a signature, a release or rollout record, a revocation, a patch folder.
bool isPackageCompanion(const std::string& name);

}  // namespace zul
