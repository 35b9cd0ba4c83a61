#pragma once
// The system's "ANSI code page": the code set of the locale (LC_CTYPE), converted with iconv.
// Files the updater writes (log, scripts, configuration) and names handed to the archive
// library are in this code page. A locale whose code set is plain ASCII (C, POSIX) counts as
// UTF-8, as modern Linux tools do. The code page is a value passed to whoever needs it, so
// tests can pin code page 936 ("CP936", GBK).
#include <string>
#include <string_view>

namespace zul {

class CodePage {
public:
    // The code set of the process environment's locale (LC_ALL / LC_CTYPE / LANG).
    static CodePage fromEnvironment();
    // An iconv code set name: "UTF-8", "CP936", ...
    explicit CodePage(std::string iconvName);

    const std::string& name() const { return name_; }
    bool isUtf8() const;

    // UTF-16 to the code page. A character the code page cannot hold becomes its default
    // character "?", one per character (a surrogate pair is one character).
    std::string encode(std::u16string_view text) const;
    // The code page to UTF-16. A byte sequence that is not valid in the code page becomes
    // U+FFFD, one per undecodable byte.
    std::u16string decode(std::string_view bytes) const;

private:
    std::string name_;
};

// UTF-8 <-> UTF-16 helpers for text that is UTF-8 by definition (server answers, JSON notes).
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// UTF-32 to UTF-16: a character above U+FFFF becomes a surrogate pair; a value past U+10FFFF,
// which is no character, becomes U+FFFD. wideToUtf16 reads wchar_t text, UTF-32 on Linux (the
// archive library's wide names).
std::u16string utf32ToUtf16(std::u32string_view utf32);
std::u16string wideToUtf16(std::wstring_view wide);
// UTF-16 to UTF-32: a surrogate pair becomes one character; a lone surrogate is kept as it is.
std::u32string utf16ToUtf32(std::u16string_view utf16);

}  // namespace zul
