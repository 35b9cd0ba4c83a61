#include "trusted_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zul {
namespace {

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool ownerIsTrusted(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

FolderTrust problemAt(FolderTrust::Problem problem, const std::string& path) {
    return {problem, path};
}

// One name of the chain, not following a link at it. `linkSeen` is set for a link.
FolderTrust checkOne(const std::string& path, bool isLeaf, bool& linkSeen) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};  // not there yet: made by the updater
    if (!ownerIsTrusted(st.st_uid)) return problemAt(FolderTrust::Problem::OtherOwner, path);
    if (S_ISLNK(st.st_mode)) {
        linkSeen = true;
        return {};
    }
    if (!S_ISDIR(st.st_mode) && !(isLeaf && S_ISREG(st.st_mode)))
        return problemAt(FolderTrust::Problem::NotAFolder, path);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return problemAt(FolderTrust::Problem::WritableByOthers, path);
    return {};
}

FolderTrust checkChain(const std::string& start, const std::string& top, bool& linkSeen) {
    std::string path = start;
    for (bool leaf = true;; leaf = false) {
        FolderTrust trust = checkOne(path, leaf, linkSeen);
        if (!trust.trusted()) return trust;
        if (path == top || path == "/" || path == ".") return {};
        path = parentOf(path);
    }
}

// The deepest part of `path` that exists, resolved through its links; empty when none does.
std::string resolvedExistingPart(std::string path) {
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) return resolved;
        if (errno != ENOENT || path == "/" || path == ".") return {};
        path = parentOf(path);
    }
}

}  // namespace

FolderTrust checkTrustedPath(const std::string& path, const std::string& mountPoint) {
    const std::string top = mountPoint.empty() ? "/" : withoutTrailingSlashes(mountPoint);
    const std::string start = withoutTrailingSlashes(path);
    bool linkSeen = false;
    FolderTrust trust = checkChain(start, top, linkSeen);
    if (!trust.trusted() || !linkSeen) return trust;
    // Through links the folders actually used may lie elsewhere: they must pass as well.
    const std::string real = resolvedExistingPart(start);
    if (real.empty()) return {};
    const std::string realTop = resolvedExistingPart(top);
    bool ignored = false;
    return checkChain(real, realTop.empty() ? "/" : realTop, ignored);
}

}  // namespace zul
