#include "executable_type.h"

#include <cstdint>
#include <fstream>

namespace zul {
namespace {

uint32_t littleEndian(const unsigned char* at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

}  // namespace

bool isExecutableFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char dos[64] = {};
    if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    uint32_t newHeader = littleEndian(dos + 0x3C, 4);
    unsigned char next[6] = {};
    if (newHeader < sizeof dos || !in.seekg(newHeader) ||
        !in.read(reinterpret_cast<char*>(next), sizeof next))
        return true;  // a plain DOS program
    if (next[0] == 'P' && next[1] == 'E' && next[2] == 0 && next[3] == 0) {
        uint32_t machine = littleEndian(next + 4, 2);
        return machine == 0x014C;  // i386; x86-64 and other 64-bit images do not count
    }
    return true;  // NE / LE (16-bit Windows, OS/2) and DOS programs
}

}  // namespace zul
