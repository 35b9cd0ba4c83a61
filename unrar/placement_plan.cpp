/*
 * Writes a placement plan into the destination folder, and on a later run finds the plans left
 * behind, decodes them and completes their moves. A plan is a header line, then four
 * zero-terminated fields per move (folder path, temporary, final and aside names), then a trailer
 * line. A missing header or trailer, or a field count not divisible by four, makes a plan
 * unreadable, and it is then only removed. Finishing opens each folder of the moves once, applies
 * the moves, and flushes every folder it touched before the plan file is unlinked.
 */
#include "placement_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string_view>

#include "folder_listing.h"
#include "output_tree.h"
#include "own_temporary_name.h"
#include "whole_file.h"

namespace zul::unrar {
namespace {

// Fields end with a zero byte: names hold any byte but "/" and zero. The last line tells that
// the plan was written to its end.
constexpr std::string_view kHeader = "zul placement plan 1\n";
constexpr std::string_view kTrailer = "end\n";

// Joins components with "/": {"a","b"} gives "a/b", and an empty list gives "", the form decode
// takes for root itself.
std::string joined(const std::vector<std::string>& folder) {
    std::string path;
    for (const std::string& part : folder) path += (path.empty() ? "" : "/") + part;
    return path;
}

std::string encode(const std::vector<PlannedMove>& moves) {
    std::string text(kHeader);
    for (const PlannedMove& move : moves)
        for (const std::string& field :
             {joined(move.folder), move.tempName, move.finalName, move.asideName})
            text += field + '\0';
    return text + std::string(kTrailer);
}

std::optional<std::vector<PlannedMove>> decode(std::string_view text) {
    // A plan cut short lacks the trailer and is refused here, so decode never returns part of a
    // move list.
    if (!text.starts_with(kHeader) || !text.ends_with(kTrailer)) return std::nullopt;
    text = text.substr(kHeader.size(), text.size() - kHeader.size() - kTrailer.size());
    std::vector<std::string> fields;
    while (!text.empty()) {
        const size_t end = text.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        fields.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    // Every move takes exactly four fields; any other count means the text is not a plan this code
    // wrote.
    if (fields.size() % 4 != 0) return std::nullopt;
    std::vector<PlannedMove> moves;
    for (size_t at = 0; at < fields.size(); at += 4) {
        PlannedMove move;
        // An empty folder field stands for root; it is tested before splitSafePath, which refuses
        // an empty path.
        if (!fields[at].empty() && !splitSafePath(fields[at], move.folder)) return std::nullopt;
        move.tempName = fields[at + 1];
        move.finalName = fields[at + 2];
        move.asideName = fields[at + 3];
        moves.push_back(std::move(move));
    }
    return moves;
}

// A file that cannot be opened gives an empty string, which decode refuses for lacking the header;
// a read error ends the loop with what was read so far.
std::string readPlan(int root, const std::string& name) {
    UniqueFd file(::openat(root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string text;
    if (!file.valid()) return text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(file.get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// One move of a killed placement, finished: the new file takes its final name (where that fails,
// the installed one comes back), and the moved-aside file goes. A move without a temporary
// removes an installed file: it goes, wherever it stands.
void finishMove(int folder, const PlannedMove& move) {
    if (move.tempName.empty()) {  // an installed file the package removes
        ::unlinkat(folder, move.finalName.c_str(), 0);
        ::unlinkat(folder, move.asideName.c_str(), 0);
        return;
    }
    // A rename that fails because the temporary is gone (ENOENT) is taken as already done by the
    // killed run; any other failure puts the installed file back from its aside name and drops the
    // temporary.
    if (::renameat(folder, move.tempName.c_str(), folder, move.finalName.c_str()) != 0 &&
        errno != ENOENT) {
        ::renameat(folder, move.asideName.c_str(), folder, move.finalName.c_str());
        ::unlinkat(folder, move.tempName.c_str(), 0);
    }
    ::unlinkat(folder, move.asideName.c_str(), 0);
}

void finishPlan(int root, const std::vector<PlannedMove>& moves) {
    // Each distinct folder is opened once and kept open, so that it can be flushed after all of
    // its moves.
    std::map<std::string, UniqueFd> folders;
    for (const PlannedMove& move : moves) {
        auto found = folders.find(joined(move.folder));
        if (found == folders.end())
            found = folders.emplace(joined(move.folder), openFolderInside(root, move.folder, false))
                        .first;
        // A folder that no longer opens, since openFolderInside follows no link, has its moves
        // skipped.
        if (found->second.valid()) finishMove(found->second.get(), move);
    }
    for (const auto& [path, folder] : folders)
        if (folder.valid()) ::fsync(folder.get());
}

}  // namespace

std::string writePlacementPlan(int root, const std::vector<PlannedMove>& moves) {
    const std::string bytes = encode(moves);
    // Up to 16 fresh names are tried; only a name clash (EEXIST) tries again, and any other open
    // failure gives up.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = ownTemporaryName(TemporaryKind::Plan, "");
        UniqueFd file(::openat(root, name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() && errno == EEXIST) continue;
        if (!file.valid()) return {};
        // Flushing the file and then root makes both its contents and its entry in the folder
        // durable before any move starts; on failure the partial plan is unlinked, so nothing is
        // left behind.
        if (writeAllBytes(file.get(), bytes) && ::fsync(file.get()) == 0 && ::fsync(root) == 0)
            return name;
        ::unlinkat(root, name.c_str(), 0);
        return {};
    }
    return {};
}

void finishInterruptedPlacements(int root) {
    std::vector<std::string> plans;
    // All plan names are gathered before any plan is handled, so unlinking plans cannot disturb
    // the running readdir.
    if (UniqueFolderListing listing = listFolder(root)) {
        while (const dirent* entry = ::readdir(listing.get()))
            if (ownTemporaryKind(entry->d_name) == TemporaryKind::Plan)
                plans.emplace_back(entry->d_name);
    }
    for (const std::string& name : plans) {
        if (const auto moves = decode(readPlan(root, name))) finishPlan(root, *moves);
        ::unlinkat(root, name.c_str(), 0);
    }
    // One flush of root makes the removal of every plan durable.
    if (!plans.empty()) ::fsync(root);
}

}  // namespace zul::unrar
