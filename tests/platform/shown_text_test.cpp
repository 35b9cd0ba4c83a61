// Server text on its way into a log line: no control character survives (a bare CR or an escape
// sequence would forge lines on a terminal), and a long text is cut without splitting a
// character.
#include <gtest/gtest.h>

#include "shown_text.h"

using namespace zul;

TEST(ShownText, DropsControlCharactersAndCutsAtACharacter) {
    const struct {
        const char* what;
        std::string text;
        size_t max;
        std::string shown;
    } cases[] = {
        {"plain", "Service Unavailable", 120, "Service Unavailable"},
        {"C0, DEL and escapes", "a\rb\nc\x1b[2Jd\x7f\te", 120, "a?b?c?[2Jd??e"},
        {"C1 controls", "x\xc2\x85y\xc2\x9bz\xc2\xa0", 120, "x?y?z\xc2\xa0"},
        {"cut", std::string(200, 'a'), 10, std::string(10, 'a') + "..."},
        {"cut before a character it would split", "abc数字", 5, "abc..."},
        {"Chinese kept whole", "服务器忙", 12, "服务器忙"},
    };
    for (const auto& c : cases) EXPECT_EQ(shownText(c.text, c.max), c.shown) << c.what;
}
