/*
 * Tells whether an archive entry's path names one of the updater's protected files, after
 * normalising the path.
 */
#include "updater_own_files.h"

#include "shop_id.h"

namespace zul {

bool isUpdaterOwnFile(std::string_view entryPath) {
    static const std::string kOwnFiles[] = {std::string("Update/") + kShopIdName};
    // Rebuilds the path without empty and "." parts, so "./Update//" + kShopIdName matches; ".."
    // is kept as it is.
    std::string normal;
    while (!entryPath.empty()) {
        const size_t slash = entryPath.find('/');
        const std::string_view part = entryPath.substr(0, slash);
        entryPath =
            slash == std::string_view::npos ? std::string_view() : entryPath.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (!normal.empty()) normal += '/';
        normal += part;
    }
    for (const std::string& own : kOwnFiles)
        if (normal == own) return true;
    return false;
}

}  // namespace zul
