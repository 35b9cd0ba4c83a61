/*
 * Finds the running executable and the file system that holds a path. The executable's path comes
 * from the /proc/self/exe link, and its directory is the text up to and including the last "/".
 * The mount point comes from /proc/self/mountinfo: each line's fifth field is unescaped, and the
 * longest mount point that contains the path wins.
 */
#include "app_paths.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace zul {
namespace {

// mountinfo writes blanks, tabs, newlines and backslashes as octal escapes.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape is a backslash followed by exactly three octal digits. Anything else, such as
        // a backslash near the end of the field, is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            bool octal = true;
            for (size_t k = 1; k <= 3; ++k) {
                char c = i + k < field.size() ? field[i + k] : 'x';
                octal = octal && c >= '0' && c <= '7';
                // The value is built even from non-octal characters, but it is used only when all
                // three digits were octal. For example, "\040" gives 4*8 = 32, a blank.
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool isUnder(std::string_view path, std::string_view mountPoint) {
    // The root mount point contains every path.
    if (mountPoint == "/") return true;
    if (path.substr(0, mountPoint.size()) != mountPoint) return false;
    // A matching prefix is not enough; it must end at a "/" or at the end of the path, so "/mnt/d"
    // does not contain "/mnt/data".
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::string executablePath() {
    std::vector<char> buffer(4096);
    // readlink does not add a terminating zero and may cut a long target short. The string is
    // therefore built from the returned length, and one byte is kept free.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string directoryOf(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // The trailing "/" is kept, so "/opt/zul/ZulUpdate" gives "/opt/zul/".
    return std::string(path.substr(0, slash + 1));
}

std::string executableDirectory() {
    return directoryOf(executablePath());
}

std::string mountPointOf(std::string_view path, std::string_view mountInfo) {
    std::string best = "/";
    std::istringstream lines{std::string(mountInfo)};
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        // Lines with fewer than five fields are skipped.
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        mountPoint = unescapeMountField(mountPoint);
        // With ">=", a later line for an equally long mount point replaces an earlier one. For
        // example, "/opt/zul/tool" with mounts "/" and "/opt" gives "/opt".
        if (isUnder(path, mountPoint) && mountPoint.size() >= best.size()) best = mountPoint;
    }
    // Both an unmatched path and a path on the root file system give "".
    return best == "/" ? std::string() : best;
}

std::string mountPointOf(std::string_view path) {
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    return mountPointOf(path, text.str());
}

}  // namespace zul
