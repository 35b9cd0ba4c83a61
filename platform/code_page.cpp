/*
 * Converts between UTF-16 and a named code set through iconv, and between UTF-16 and UTF-32 by
 * hand. Each encode or decode opens its own Converter, so a CodePage holds only the code set's
 * name and can be shared. The constructor opens a throwaway descriptor, so an unknown name fails
 * when the CodePage is created rather than at first use. Unconvertible input is replaced character
 * by character: the conversion restarts just past the bad spot on the same descriptor.
 */
#include "code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zul {
namespace {

// One iconv conversion descriptor, closed on scope exit.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {
        // iconv_open signals failure with (iconv_t)-1, not a null pointer.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("unsupported code set: " + from + " -> " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as possible; returns false on an invalid or unconvertible sequence,
    // leaving in/inLeft at the offending position.
    bool run(char*& in, size_t& inLeft, std::string& out) {
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            // The output is produced in 4096-byte chunks. E2BIG only means the chunk is full; in
            // and inLeft have already advanced, so the loop carries on from there.
            size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, outPtr - buffer);
            if (rc == static_cast<size_t>(-1)) {
                if (errno == E2BIG) continue;
                // The shift state is reset so that the caller's retry past the bad sequence starts
                // in the initial state.
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset shift state
                return false;
            }
        }
        // Flushing writes any closing shift sequence a stateful code set needs once all input is
        // consumed.
        flush(out);
        return true;
    }

private:
    void flush(std::string& out) {
        char buffer[64];
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
    }
    iconv_t cd_;
};

bool isAsciiCodeSet(const std::string& name) {
    // An empty name, left when newlocale fails, is treated like ASCII and so ends up as UTF-8.
    return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" || name.empty();
}

size_t codeUnitsOfCharacter(std::u16string_view text, size_t at) {
    char16_t c = text[at];
    if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
        text[at + 1] <= 0xDFFF)
        return 2;
    return 1;
}

}  // namespace

CodePage CodePage::fromEnvironment() {
    std::string codeSet;
    // The locale name "" makes newlocale take LC_ALL, LC_CTYPE or LANG from the environment.
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        codeSet = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    if (isAsciiCodeSet(codeSet)) codeSet = "UTF-8";
    return CodePage(codeSet);
}

CodePage::CodePage(std::string iconvName) : name_(std::move(iconvName)) {
    Converter probe(name_, "UTF-16LE");  // fails early for an unknown name
}

bool CodePage::isUtf8() const {
    return strcasecmp(name_.c_str(), "UTF-8") == 0 || strcasecmp(name_.c_str(), "UTF8") == 0;
}

std::string CodePage::encode(std::u16string_view text) const {
    Converter converter(name_, "UTF-16LE");
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        // iconv takes its input as char*, though it only reads it.
        char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data() + pos));
        size_t inLeft = (text.size() - pos) * sizeof(char16_t);
        if (converter.run(in, inLeft, out)) break;
        // On failure inLeft counts the bytes from the offending code unit onward. For example, if
        // U+1F600 in "a\U0001F600b" cannot be held, pos becomes 1, "?" is appended, and pos moves
        // past both surrogates to 3.
        pos = text.size() - inLeft / sizeof(char16_t);
        out.push_back('?');
        pos += codeUnitsOfCharacter(text, pos);
    }
    return out;
}

std::u16string CodePage::decode(std::string_view bytes) const {
    Converter converter("UTF-16LE", name_);
    std::string raw;
    raw.reserve(bytes.size() * 2);
    size_t pos = 0;
    while (pos < bytes.size()) {
        char* in = const_cast<char*>(bytes.data() + pos);
        size_t inLeft = bytes.size() - pos;
        if (converter.run(in, inLeft, raw)) break;
        pos = bytes.size() - inLeft;
        // A bad byte is replaced and skipped alone, so three undecodable bytes give three U+FFFD.
        raw.append("\xFD\xFF", 2);  // U+FFFD, little endian
        pos += 1;
    }
    // raw holds UTF-16LE code units of two bytes each.
    std::u16string out(raw.size() / 2, u'\0');
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    return CodePage("UTF-8").decode(utf8);
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    return CodePage("UTF-8").encode(utf16);
}

namespace {

void appendUtf16(char32_t c, std::u16string& out) {
    if (c > 0x10FFFF) {
        out.push_back(u'\uFFFD');
    } else if (c >= 0x10000) {
        c -= 0x10000;
        // For U+1F600: c becomes 0xF600, the high unit is 0xD800 + 0x3D = 0xD83D, and the low unit
        // is 0xDC00 + 0x200 = 0xDE00.
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        // Values up to U+FFFF pass unchanged, lone surrogate values included.
        out.push_back(static_cast<char16_t>(c));
    }
}

}  // namespace

std::u16string utf32ToUtf16(std::u32string_view utf32) {
    std::u16string out;
    out.reserve(utf32.size());
    for (char32_t c : utf32) appendUtf16(c, out);
    return out;
}

std::u16string wideToUtf16(std::wstring_view wide) {
    // On this platform wchar_t holds a UTF-32 code point, so each one goes through the same path
    // as utf32ToUtf16.
    static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t c : wide) appendUtf16(static_cast<char32_t>(c), out);
    return out;
}

std::u32string utf16ToUtf32(std::u16string_view utf16) {
    std::u32string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        const bool pairFollows = c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size() &&
                                 utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000;
        // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate
        // without a partner is pushed as its own value.
        if (pairFollows) c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        out.push_back(c);
    }
    return out;
}

}  // namespace zul
