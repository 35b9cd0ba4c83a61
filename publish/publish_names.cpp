/*
 * Checks the names a publication writes into the tree. decimalFields counts the dot-separated
 * fields of 1 to 9 digits and returns -1 for any malformed text. The two version tests only
 * compare that count. The file-name test and the default package names stand alone.
 */
#include "publish_names.h"

#include <algorithm>
#include <cctype>

namespace zul {
namespace {

// Dot-separated fields of 1 to 9 decimal digits each (a field fits a 32-bit number).
int decimalFields(const std::string& text) {
    int fields = 0;
    size_t start = 0;
    while (true) {
        size_t end = text.find('.', start);
        if (end == std::string::npos) end = text.size();
        const size_t length = end - start;
        // After the last dot, start equals the size and the field is empty, so a trailing dot is
        // refused here rather than counted.
        if (length == 0 || length > 9) return -1;
        for (size_t i = start; i < end; ++i)
            if (text[i] < '0' || text[i] > '9') return -1;
        ++fields;
        if (end == text.size()) return fields;
        start = end + 1;
    }
}

}  // namespace

bool isFourFieldVersion(const std::string& text) {
    return decimalFields(text) == 4;
}

bool isVersionFolder(const std::string& text) {
    const int fields = decimalFields(text);
    return fields == 4 || fields == 5;
}

bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The comparison goes through unsigned char so that bytes above 0x7F, such as UTF-8
        // letters, pass instead of reading as negative control values.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
    });
}

std::string defaultPackageName(const std::string& type) {
    std::string lower = type;
    // std::tolower needs the unsigned char cast. A negative char would be undefined behaviour.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "client") return "client.rar";
    if (lower == "datasnap") return "datasnap.rar";
    if (lower == "middleware") return "middleware.rar";
    return {};
}

}  // namespace zul
