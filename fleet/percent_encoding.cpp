/*
 * Encodes query values byte by byte and decodes them back, refusing a broken escape.
 */
#include "percent_encoding.h"

namespace zul {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            // The high nibble comes first, then the low, in upper case: a space (0x20) becomes
            // "%20" and the byte 0xE9 becomes "%E9".
            encoded += kDigits[byte >> 4];
            encoded += kDigits[byte & 15];
        }
    }
    return encoded;
}

bool percentDecode(std::string_view text, std::string& decoded) {
    // With no escape, the text is copied as it is.
    if (text.find('%') == std::string_view::npos) {
        decoded.assign(text);
        return true;
    }
    decoded.clear();
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Two characters must follow the "%". For "a%4", i is 1 and i+2 is 3, not below the size
        // 3, so it fails; "%41" decodes to "A". Hexadecimal digits of either case are accepted.
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace zul
