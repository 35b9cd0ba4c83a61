/*
 * Writes rollout records that give a percentage of shops for a version's packages.
 * parseRolloutArguments checks the option syntax, the version name and the percent before the tree
 * is touched. writeRollout then locks the tree, removes stale staging folders, resolves the
 * packages and gets the signer. After that it places one signed "<version>/<package>" rollout
 * record per package, each with a serial above the old one. rolloutCommand prints each record
 * written.
 */
#include "rollout_command.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "folder_archive.h"
#include "publish_names.h"
#include "signed_record_placement.h"
#include "staging_folder.h"
#include "tree_commands.h"
#include "tree_layout.h"
#include "tree_lock.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

int parsePercent(const std::string& text) {
    // The length and digit checks come before std::stoi, so it cannot throw or overflow. "-5" and
    // "1000" are refused, "101" fails the limit, and "007" is accepted as 7.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) > 100)
        throw UsageError("PERCENT takes a whole number from 0 to 100, not \"" + text + "\"");
    return std::stoi(text);
}

// The packages the rollout is for, each a regular file of the version folder.
std::vector<std::string> packagesOf(const RolloutRequest& request) {
    const fs::path folder = request.tree / request.version;
    // symlink_status means a version folder that is a symlink counts as unpublished.
    if (!fs::is_directory(fs::symlink_status(folder)))
        throw PublishError("version " + request.version + " is not published in " +
                           request.tree.string());
    std::vector<std::string> names = request.packages;
    if (names.empty()) {
        names = packagesOfVersion(request.tree, request.version);
        if (names.empty())
            throw PublishError("version " + request.version + " holds no package in " +
                               request.tree.string());
    }
    // Each name, given or found, must be a plain, non-companion regular file in the folder. A
    // symlinked package is refused.
    for (const std::string& name : names)
        if (!isPlainFileName(name) || isPackageCompanion(name) ||
            !fs::is_regular_file(fs::symlink_status(folder / name)))
            throw PublishError("package " + request.version + "/" + name + " is not published in " +
                               request.tree.string());
    return names;
}

// Above the serial of the record it replaces, and at least the time: a record removed by hand
// and written again must still outrank the one the shops keep.
uint64_t nextSerial(const fs::path& recordFile) {
    // The serial starts at the current time in seconds, or 1 if that is not positive. Two rollouts
    // in the same second T give T and then T+1, because the second reads the first.
    uint64_t serial = static_cast<uint64_t>(std::max<std::time_t>(std::time(nullptr), 1));
    try {
        if (const std::optional<std::string> text =
                readTreeRecord(recordFile, kMaxRolloutRecordBytes))
            serial = std::max(serial, parseRolloutRecord(*text).serial + 1);
    } catch (const std::exception& error) {
        // An unreadable record only warns, and the serial then comes from the time alone.
        std::fprintf(stderr, "zul-publish: warning: %s cannot be read (%s); written anew\n",
                     recordFile.string().c_str(), error.what());
    }
    return serial;
}

}  // namespace

RolloutRequest parseRolloutArguments(const std::vector<std::string>& args) {
    RolloutRequest request;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--package" || arg == "--key") {
            // The next argument is taken as the value even when it starts with "-".
            if (i + 1 >= args.size()) throw UsageError("missing value after " + arg);
            const std::string& value = args[++i];
            if (arg == "--package") {
                request.packages.push_back(value);
            } else {
                if (!request.keyFile.empty()) throw UsageError("--key given twice");
                request.keyFile = value;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // Options may sit between the positionals. Exactly three positionals must remain.
    if (positional.size() != 3) throw UsageError("rollout takes TREE VERSION PERCENT");
    request.tree = positional[0];
    request.version = positional[1];
    if (!isVersionFolder(request.version))
        throw UsageError("not a version: \"" + request.version + "\"");
    request.percent = parsePercent(positional[2]);
    return request;
}

std::vector<RolloutRecord> writeRollout(const RolloutRequest& request) {
    if (!fs::is_directory(request.tree))
        throw PublishError("not a folder: " + request.tree.string());
    TreeLock lock(request.tree);
    // Stale staging folders are removed only while the lock is held, and each one removed is
    // reported.
    for (const std::string& folder : removeStaleStagingFolders(request.tree))
        std::printf("removed %s (left by a zul-publish that did not finish)\n", folder.c_str());
    const std::vector<std::string> packages = packagesOf(request);
    const FileSigner signer = treeRecordSigner(request.tree, request.keyFile);
    std::vector<RolloutRecord> written;
    for (const std::string& package : packages) {
        RolloutRecord record;
        record.path = request.version + "/" + package;
        record.percent = request.percent;
        const std::string relative = record.path + kRolloutSuffix;
        // Each package's serial is worked out from its own record file.
        record.serial = nextSerial(request.tree / relative);
        placeSignedRecord(request.tree, relative, writeRolloutRecord(record), signer);
        written.push_back(record);
    }
    return written;
}

int rolloutCommand(const std::vector<std::string>& args) {
    const RolloutRequest request = parseRolloutArguments(args);
    for (const RolloutRecord& record : writeRollout(request))
        std::printf("%s%s: %d%% of the shops (serial %llu)%s\n", record.path.c_str(),
                    kRolloutSuffix, record.percent, static_cast<unsigned long long>(record.serial),
                    request.keyFile.empty() ? "" : " (signed)");
    return 0;
}

}  // namespace zul
