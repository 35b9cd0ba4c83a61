// Self-extracting archives are told by their executable stub: 32-bit Windows, DOS and 16-bit
// images count, 64-bit ones do not.
#include <gtest/gtest.h>

#include "executable_type.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

// An MZ header whose new-header offset points at `next` (placed at 0x80), or a bare DOS stub.
std::string image(const std::string& next) {
    std::string bytes(0x80, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    if (!next.empty()) bytes[0x3C] = '\x80';
    return bytes + next + std::string(64, '\0');
}

TEST(ExecutableType, KindsOfImages) {
    struct Case {
        const char* name;
        std::string bytes;
        bool executable;
    } cases[] = {
        {"dos", image(""), true},
        {"pe32", image(std::string("PE\0\0\x4C\x01", 6)), true},
        {"pe64", image(std::string("PE\0\0\x64\x86", 6)), false},
        {"ne16", image("NE"), true},
        {"rar", std::string("Rar!\x1A\x07\x01\x00", 8), false},
        {"elf",
         std::string("\x7F"
                     "ELF\x02\x01\x01",
                     7) +
             std::string(64, '\0'),
         false},
    };
    TempDir temp;
    for (const auto& c : cases) {
        writeFile(temp.file(c.name), c.bytes);
        EXPECT_EQ(isExecutableFile(temp.file(c.name)), c.executable) << c.name;
    }
    EXPECT_FALSE(isExecutableFile(temp.file("missing")));
}

}  // namespace
}  // namespace zul::test
