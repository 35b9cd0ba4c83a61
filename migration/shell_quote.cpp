/*
 * Builds one /bin/sh word: the value goes inside single quotes, and each ' in it closes the quote,
 * adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
 */
#include "shell_quote.h"

namespace zul {

std::u16string shellQuote(std::u16string_view value) {
    std::u16string quoted = u"'";
    for (char16_t c : value) {
        if (c == u'\'')
            quoted += u"'\\''";
        else
            quoted.push_back(c);
    }
    quoted += u"'";
    return quoted;
}

}  // namespace zul
