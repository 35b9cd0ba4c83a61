// zul-publish: lays out or adds to an update server's tree, and makes signing keys.
//
//   zul-publish keygen PRIVATE.pem PUBLIC.txt
//   zul-publish TREE [--key PRIVATE.pem] [--package VERSION TYPE FOLDER [--name NAME]]...
//               [--updater VERSION FILE] [--tool FOLDER] [--patch-versions N] [--replace]
//               [--mixed-signing]
//   zul-publish report [--json] [--failures N] [--days D] LOG...   (fleet_report_command.h)
//   zul-publish resign TREE --key PRIVATE.pem [--previous-key OLD.pub]
//               [--installable-over-newer FILE]...
//   zul-publish verify TREE [--key PUBLIC]
//   zul-publish prune TREE --keep N [--current VERSION]...
//   zul-publish rekey TREE --key CURRENT.pem --new-key NEW
//   zul-publish rollout TREE VERSION PERCENT [--package NAME]... [--key PRIVATE.pem]
//   zul-publish revoke TREE VERSION --replacement OTHER [--package NAME]... [--key PRIVATE.pem]
//   zul-publish --help | --version
//
// TREE is the folder the updater's HttpServer points at. VERSION of a package is the version
// folder: four numbers, or five for a small version. TYPE is client, datasnap or middleware and
// names the package as the updater's configuration does by default; --name gives another name.
// --tool packs the migration tool folder (holding flyway/ at its root) as flyway.rar. Every package
// gets a manifest; --patch-versions N (3 unless given, 0 for none) writes patches for its changed
// files from the last N earlier versions in the tree.
// resign brings a tree published before release records up to them (release_records.h);
// verify, prune and rekey work on a published tree (tree_commands.h); rollout writes the records
// of a staged rollout (rollout_command.h), revoke those of revoked versions
// (revocation_command.h).
// Exit codes: 0 done, 1 refused or failed (verify: something wrong), 2 bad arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_paths.h"
#include "ed25519.h"
#include "file_version.h"
#include "fleet_report_command.h"
#include "publication.h"
#include "publish_names.h"
#include "release_resign_command.h"
#include "revocation_command.h"
#include "rollout_command.h"
#include "tree_commands.h"
#include "tree_key.h"
#include "whole_file.h"

namespace {

constexpr char kUsage[] =
    "usage: zul-publish keygen PRIVATE.pem PUBLIC.txt\n"
    "       zul-publish TREE [--key PRIVATE.pem] [--package VERSION TYPE FOLDER [--name NAME]]...\n"
    "                   [--updater VERSION FILE] [--tool FOLDER] [--patch-versions N] [--replace]\n"
    "                   [--mixed-signing]\n"
    "       zul-publish report [--json] [--failures N] [--days D] LOG...\n"
    "       zul-publish resign TREE --key PRIVATE.pem [--previous-key OLD.pub]\n"
    "                   [--installable-over-newer FILE]...\n"
    "       zul-publish verify TREE [--key PUBLIC]\n"
    "       zul-publish prune TREE --keep N [--current VERSION]...\n"
    "       zul-publish rekey TREE --key CURRENT.pem --new-key NEW\n"
    "       zul-publish revoke TREE VERSION --replacement OTHER [--package NAME]...\n"
    "                   [--key PRIVATE.pem]\n"
    "       zul-publish rollout TREE VERSION PERCENT [--package NAME]... [--key PRIVATE.pem]\n"
    "       zul-publish --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "Lays out or adds to the tree an updater's HttpServer points at.\n"
    "  keygen               a new Ed25519 key pair; never writes over an existing file\n"
    "  --key PRIVATE.pem    sign every published file (FILE.sig beside it); the first signed\n"
    "                       publication records the key in TREE/publisher.key, and a later one\n"
    "                       with another key is refused\n"
    "  --package VERSION TYPE FOLDER\n"
    "                       VERSION/TYPE.rar from FOLDER (TYPE: client, datasnap, middleware;\n"
    "                       VERSION: four numbers, or five for a small version)\n"
    "  --name NAME          after --package: another package file name\n"
    "  --updater VERSION FILE\n"
    "                       zulupdate/VERSION.exe and the version text naming it; FILE must be\n"
    "                       the updater (stamped \"name\":\"ZulUpdate\") with VERSION as its file\n"
    "                       version\n"
    "  --tool FOLDER        flyway.rar from FOLDER (holding flyway/)\n"
    "  --patch-versions N   patches for changed files from the last N earlier versions of each\n"
    "                       package (3 unless given, 0 for none); every package gets a manifest\n"
    "  --replace            replace a package, updater or tool archive published with other bytes\n"
    "  --mixed-signing      publish signed files into an unsigned tree, or the reverse\n"
    "  report               the fleet from the server's access logs (report --help)\n"
    "  resign               write the signed release record of every package, updater and\n"
    "                       tool archive of a tree published before records, after checking\n"
    "                       its old signature; --installable-over-newer FILE (relative to the\n"
    "                       tree) lets shops install FILE where a newer version is installed;\n"
    "                       --previous-key OLD.pub moves the tree to the key of --key: every\n"
    "                       signature is checked against OLD.pub and made anew\n"
    "The same publication run again (after it was killed, say) finishes what is missing; files\n"
    "already published with the same bytes stay.\n"
    "\n"
    "  verify TREE [--key PUBLIC]\n"
    "                       check every signature (with PUBLIC, as keygen wrote it, or the key\n"
    "                       the tree records), manifest, patch, updater, rollout record and\n"
    "                       revocation (one whose package was pruned is noted, not wrong);\n"
    "                       exit 1 when anything is wrong\n"
    "  prune TREE --keep N [--current VERSION]...\n"
    "                       remove the packages (with signatures, manifests, patches and\n"
    "                       rollout records) of all but the newest N versions of each package\n"
    "                       name, and all but the newest N updaters. Never removed: the\n"
    "                       packages of each VERSION named with --current, the updater the\n"
    "                       version text names, what a kept manifest refers to, the\n"
    "                       replacement a revocation names, and revocations themselves\n"
    "                       (VERSION/NAME.revoked and its signature stay when the package\n"
    "                       goes, so that shops still on it learn it is revoked)\n"
    "  rekey TREE --key CURRENT.pem --new-key NEW\n"
    "                       record NEW (a public key file, or a private key) as the tree's key,\n"
    "                       signed with the tree's current key\n"
    "  revoke TREE VERSION --replacement OTHER [--package NAME]... [--key PRIVATE.pem]\n"
    "                       write VERSION/NAME.revoked (signed with the tree's key; unsigned,\n"
    "                       without --key, when the tree records no key) for each\n"
    "                       package NAME of VERSION (all without --package): shops on VERSION\n"
    "                       roll back to the files it replaced where they kept them, else take\n"
    "                       OTHER; shops not on VERSION never take it. OTHER must hold NAME;\n"
    "                       prune keeps it while the revocation stands\n"
    "  rollout TREE VERSION PERCENT [--package NAME]... [--key PRIVATE.pem]\n"
    "                       let PERCENT (0 to 100) of the shops take the packages of VERSION\n"
    "                       (each NAME, else all of them): VERSION/NAME.rollout, signed with\n"
    "                       the tree's key; 0 halts, 100 lets every shop in; run again to raise\n"
    "                       or lower it. Shops outside the share end with exit code 11\n"
    "Exit codes: 0 done (verify: nothing wrong), 1 refused, failed or (verify) something wrong,\n"
    "2 bad arguments.\n";

using zul::UsageError;

// Creates a new file with these bytes, never over an existing one (or through a link).
void createNewFile(const std::string& path, const std::string& bytes, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw zul::PublishError("cannot create " + path + " (it must not exist)");
    const bool written = zul::writeAllBytes(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) throw zul::PublishError("cannot write " + path);
}

// The private key is made readable by its owner only from the first byte. Neither file is ever
// written over: a public key replaced by mistake would leave the shops with a key nobody holds.
int keygen(const std::string& privatePath, const std::string& publicPath) {
    struct stat existing {};
    for (const std::string& path : {privatePath, publicPath})
        if (::lstat(path.c_str(), &existing) == 0)
            throw zul::PublishError(path + " exists already; keygen never writes over a file");
    const zul::Ed25519KeyPair pair = zul::generateEd25519KeyPair();
    createNewFile(privatePath, pair.privatePem, 0600);
    try {
        createNewFile(publicPath, pair.publicBase64 + "\n", 0644);
    } catch (...) {
        ::unlink(privatePath.c_str());  // a private key without its public key is of no use
        throw;
    }
    std::printf("%s\n", pair.publicBase64.c_str());
    return 0;
}

// Says so when others than the owner may read the private key.
void warnAboutKeyMode(const std::string& keyFile) {
    struct stat info {};
    if (::stat(keyFile.c_str(), &info) != 0 || (info.st_mode & 0044) == 0) return;
    std::fprintf(stderr,
                 "zul-publish: warning: the private key %s is readable by others (mode %04o); "
                 "chmod 600 it\n",
                 keyFile.c_str(), static_cast<unsigned>(info.st_mode & 07777));
}

struct Arguments {
    std::string tree;
    std::string keyFile;
    zul::Publication publication;
};

Arguments parse(const std::vector<std::string>& args) {
    Arguments parsed;
    size_t i = 0;
    auto next = [&](const char* what) -> const std::string& {
        if (i + 1 >= args.size()) throw UsageError(std::string("missing ") + what);
        return args[++i];
    };
    bool nameAllowed = false;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--key") {
            parsed.keyFile = next("key file");
        } else if (arg == "--package") {
            zul::PackageSource package;
            package.versionFolder = next("package version");
            const std::string& type = next("installation type");
            package.fileName = zul::defaultPackageName(type);
            if (package.fileName.empty())
                throw UsageError("unknown installation type \"" + type +
                                 "\" (client, datasnap or middleware)");
            package.folder = next("package folder");
            parsed.publication.packages.push_back(package);
            nameAllowed = true;
            continue;
        } else if (arg == "--name") {
            if (!nameAllowed) throw UsageError("--name follows a --package");
            parsed.publication.packages.back().fileName = next("package name");
        } else if (arg == "--updater") {
            if (parsed.publication.updater) throw UsageError("one --updater at most");
            const std::string version = next("updater version");
            parsed.publication.updater = zul::UpdaterSource{version, next("updater file")};
        } else if (arg == "--replace") {
            parsed.publication.replace = true;
        } else if (arg == "--mixed-signing") {
            parsed.publication.mixedSigning = true;
        } else if (arg == "--patch-versions") {
            const std::string count = next("number of versions");
            if (count.empty() || count.size() > 2 ||
                count.find_first_not_of("0123456789") != std::string::npos)
                throw UsageError("--patch-versions takes a number from 0 to 99");
            parsed.publication.patches.fromVersions = std::stoi(count);
        } else if (arg == "--tool") {
            if (parsed.publication.toolFolder) throw UsageError("one --tool at most");
            parsed.publication.toolFolder = next("tool folder");
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else if (parsed.tree.empty()) {
            parsed.tree = arg;
        } else {
            throw UsageError("one tree only: " + arg);
        }
        nameAllowed = false;
    }
    if (parsed.tree.empty()) throw UsageError("no tree given");
    const zul::Publication& publication = parsed.publication;
    if (publication.packages.empty() && !publication.updater && !publication.toolFolder)
        throw UsageError("nothing to publish");
    return parsed;
}

int publishTree(const Arguments& arguments) {
    zul::FileSigner signer;
    zul::Publication publication = arguments.publication;
    if (!arguments.keyFile.empty()) {
        warnAboutKeyMode(arguments.keyFile);
        const std::string pem = zul::readKeyFile(arguments.keyFile);
        publication.signingKey = zul::publicKeyOf(pem);  // a bad key is refused here
        signer = [pem](const std::filesystem::path& file) { return zul::signFile(pem, file); };
    }
    const zul::PublishResult result = zul::publish(arguments.tree, publication, signer);
    for (const std::string& folder : result.removedStaging)
        std::printf("removed %s (left by a zul-publish that did not finish)\n", folder.c_str());
    if (result.keyRecorded)
        std::printf("%s: the tree's key is %s\n", zul::kTreeKeyFile,
                    zul::publicKeyText(publication.signingKey).c_str());
    for (const std::string& file : result.placed)
        std::printf("%s%s\n", file.c_str(), signer ? " (signed)" : "");
    const std::string reportTarget = zul::publishReportTarget(arguments.tree);
    if (!reportTarget.empty())
        std::printf("%s (the shops' run reports ask for it)\n", reportTarget.c_str());
    for (const std::string& file : result.alreadyThere)
        std::printf("%s (already published with the same bytes)\n", file.c_str());
    if (!result.versionTextLeft.empty())
        std::printf(
            "zulupdate/zulupdateversion.txt names the newer updater %s: left as it is "
            "(--replace names this one)\n",
            result.versionTextLeft.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 1 && args[0] == "--help") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        }
        if (args.size() == 1 && args[0] == "--version") {
            std::printf("zul-publish %s\n", zul::GetFileVersionStr(zul::executablePath()).c_str());
            return 0;
        }
        if (!args.empty() && args[0] == "report")
            return zul::fleetReportCommand({args.begin() + 1, args.end()});
        if (!args.empty() && args[0] == "keygen") {
            if (args.size() != 3) throw UsageError("keygen takes two file names");
            return keygen(args[1], args[2]);
        }
        if (!args.empty() && args[0] == "resign") return zul::resignCommand(args);
        const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1,
                                            args.end());
        if (!args.empty() && args[0] == "verify") return zul::verifyCommand(rest);
        if (!args.empty() && args[0] == "prune") return zul::pruneCommand(rest);
        if (!args.empty() && args[0] == "rekey") return zul::rekeyCommand(rest);
        if (!args.empty() && args[0] == "revoke") return zul::revokeCommand(rest);
        if (!args.empty() && args[0] == "rollout") return zul::rolloutCommand(rest);
        return publishTree(parse(args));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "zul-publish: %s\n%s", error.what(), kUsage);
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zul-publish: %s\n", error.what());
        return 1;
    }
}
