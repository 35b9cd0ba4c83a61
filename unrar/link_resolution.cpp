/*
 * Walks a link target one component at a time from the link's folder, keeping the components still
 * to visit in a queue. Each link met on the way, whether staged by this archive or on disk, has
 * its own target spliced in front of that queue. The walk position is a component list below root,
 * so ".." is a pop, and a pop of the empty list fails. A flag records whether every step so far
 * entered an existing real folder, and only then is ".." accepted.
 */
#include "link_resolution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

namespace zul::unrar {
namespace {

// Bounds the links followed, so a cycle such as a link naming itself ends in refusal instead of
// looping.
constexpr int kMaxLinksFollowed = 40;

void pushFront(std::deque<std::string>& pending, const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The test uses <= so that a trailing slash still yields an empty last part: "a/" gives "a"
    // and "", and the walk skips the empty one.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

enum class Kind { Missing, Folder, Link, Other };

// What `name` is in the folder `components` below root, on disk; the link's target when a link.
Kind kindOnDisk(int root, const std::vector<std::string>& components, const std::string& name,
                std::string& target) {
    UniqueFd folder = openFolderInside(root, components, false);
    if (!folder.valid()) return Kind::Missing;
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Missing;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    if (!S_ISLNK(st.st_mode)) return Kind::Other;
    char buffer[4096];
    ssize_t n = ::readlinkat(folder.get(), name.c_str(), buffer, sizeof buffer);
    // A target that fills the whole buffer may be cut short, so it counts as Other rather than
    // being followed.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return Kind::Other;
    target.assign(buffer, static_cast<size_t>(n));
    return Kind::Link;
}

}  // namespace

bool linkResolvesInside(int root, const std::vector<std::string>& linkFolder,
                        const std::string& target, const StagedOutput& staged) {
    if (target.empty() || target[0] == '/') return false;
    std::vector<std::string> at = linkFolder;  // where the walk stands, below root
    std::deque<std::string> pending;
    pushFront(pending, target);
    bool onlyRealFolders = true;  // ".." is still allowed
    int followed = 0;
    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." is accepted only while every earlier step entered a real folder, and never
            // above root: from linkFolder {"a"}, "../x" steps back to root, while "../../x" is
            // refused.
            if (!onlyRealFolders || at.empty()) return false;
            at.pop_back();
            continue;
        }
        std::vector<std::string> path = at;
        path.push_back(part);
        std::string linkTarget;
        Kind kind;
        // A name staged by this archive is judged by its staged form, ahead of whatever the disk
        // holds at that path now.
        if (const std::string* stagedTarget = staged.stagedLinkTarget(root, path)) {
            kind = Kind::Link;
            linkTarget = *stagedTarget;
        } else if (staged.stagedTemporary(root, path)) {
            kind = Kind::Other;  // a file of this archive
        } else {
            kind = kindOnDisk(root, at, part, linkTarget);
        }
        if (kind == Kind::Link) {
            // A link met midway puts its own target in front of the rest: walking "l/x" where l
            // points to "d/e" goes on with "d", "e", "x".
            if (linkTarget.empty() || linkTarget[0] == '/' || ++followed > kMaxLinksFollowed)
                return false;
            onlyRealFolders = false;
            pushFront(pending, linkTarget);
            continue;
        }
        // A missing name or a non-folder also clears the flag, so any later ".." is refused.
        if (kind != Kind::Folder) onlyRealFolders = false;
        at.push_back(part);
    }
    return true;
}

}  // namespace zul::unrar
