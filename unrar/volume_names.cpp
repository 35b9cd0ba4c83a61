#include "volume_names.h"

#include <cctype>

namespace zul::unrar {

std::string nextVolumeName(const std::string& name, bool newNumbering) {
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
    std::string next = name;
    if (!newNumbering) {
        std::string ext = name.substr(dot);
        if (ext.size() != 4 || !(ext[1] == 'r' || ext[1] == 'R'))
            return name.substr(0, dot) + ".r00";
        if (!isdigit((unsigned char)ext[2]) || !isdigit((unsigned char)ext[3])) {
            next.replace(dot + 2, 2, "00");
            return next;
        }
    }
    // Increment the last group of digits before the extension (or in it, old numbering), in the
    // file name only: digits of the folders are no volume number.
    const size_t floor = slash == std::string::npos ? 0 : slash + 1;
    size_t end = newNumbering ? dot : name.size();
    size_t last = end;
    while (last > floor && !isdigit((unsigned char)next[last - 1])) --last;
    if (last == floor) return name;
    size_t first = last;
    while (first > floor && isdigit((unsigned char)next[first - 1])) --first;
    size_t i = last;
    while (i > first) {
        --i;
        if (next[i] != '9') {
            ++next[i];
            return next;
        }
        next[i] = '0';
    }
    next.insert(first, "1");
    return next;
}

}  // namespace zul::unrar
