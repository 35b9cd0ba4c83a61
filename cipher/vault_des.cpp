/*
 * Deciphers DES in ECB mode from hexadecimal text. VaultDecry turns each pair of hex digits into a
 * byte through HexToInt, then hands the bytes to DecryStr. DecryStr derives the sixteen subkeys
 * from the key block once per call and runs DecipherBlock over each whole 8-byte block.
 * DecipherBlock applies the initial permutation, sixteen Feistel rounds with the subkeys taken
 * last to first, and the final permutation. The anonymous-namespace helpers hold the standard
 * tables and the bit steps; none keeps state between calls.
 */
#include "vault_des.h"

namespace zul {
namespace {

// Tables of FIPS 46-3. Entries number the input bits from 1, bit 1 being the most significant.
// clang-format off
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17,  9, 1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32,
    39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28,
    35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26,
    33, 1, 41,  9, 49, 17, 57, 25};

constexpr uint8_t kExpansion[48] = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1};

constexpr uint8_t kPermutationP[32] = {
    16,  7, 20, 21, 29, 12, 28, 17,
     1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9,
    19, 13, 30,  6, 22, 11,  4, 25};

constexpr uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4};

constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32};

constexpr uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes: row chosen by the outer bits of each 6-bit group, column by the inner four.
constexpr uint8_t kSBoxes[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}};
// clang-format on

// Picks the bits named by `table` from the `inBits`-wide value `in`, first entry first.
template <size_t N>
uint64_t Permute(uint64_t in, const uint8_t (&table)[N], int inBits) {
    // The output is N bits wide, one per table entry, with the first entry ending up most
    // significant. Entry 1 with inBits 64 shifts by 63 and takes the top bit; entry 32 with inBits
    // 32 takes bit 0.
    uint64_t out = 0;
    for (uint8_t bit : table) out = (out << 1) | ((in >> (inBits - bit)) & 1);
    return out;
}

uint32_t RotateLeft28(uint32_t half, int places) {
    // The mask drops the bits shifted past bit 27. Example: 0x8000000 rotated by 1 gives
    // (0x10000000 | 1) & 0x0FFFFFFF = 1.
    return ((half << places) | (half >> (28 - places))) & 0x0FFFFFFF;
}

uint32_t Substitute(uint64_t expanded) {
    uint32_t out = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 reads bits 47 to 42 of the 48-bit value and box 7 reads bits 5 to 0. Each box adds
        // one nibble to the 32-bit result, with box 0 ending up in the top nibble.
        unsigned group = (expanded >> (42 - 6 * box)) & 0x3F;
        // The row joins bit 5 (moved down to bit 1) with bit 0. Example: group 33 (100001) gives
        // row 3 and column 0, so box 0 yields entry 48, which is 15.
        unsigned row = ((group >> 4) & 2) | (group & 1);
        unsigned column = (group >> 1) & 0xF;
        out = (out << 4) | kSBoxes[box][row * 16 + column];
    }
    return out;
}

uint64_t BlockFromBytes(const char* bytes) {
    uint64_t block = 0;
    // This is big-endian: the first byte becomes the top byte. The cast to uint8_t stops a byte of
    // 0x80 or above from sign-extending into the higher bits. The caller must supply 8 readable
    // bytes.
    for (int i = 0; i < 8; ++i) block = (block << 8) | static_cast<uint8_t>(bytes[i]);
    return block;
}

void AppendBlock(std::string& out, uint64_t block) {
    // Writes the most significant byte first, the inverse of BlockFromBytes.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(block >> shift));
}

int HexDigit(char c) {
    // These are ASCII offsets, so for example 'B' (66) - 55 = 11 and 'f' (102) - 87 = 15.
    if (c >= '0' && c <= '9') return c - 48;
    if (c >= 'A' && c <= 'F') return c - 55;
    if (c >= 'a' && c <= 'f') return c - 87;
    return -1;
}

}  // namespace

HexError::HexError() : std::runtime_error("错误：不是十六进制的字符串！") {}

int32_t HexToInt(std::string_view text) {
    // The value is accumulated unsigned so that long texts wrap modulo 2^32 without overflow.
    // Example: "ff" gives 15 * 16 + 15 = 255. Values of 2^31 and above come back negative after
    // the final cast.
    uint32_t value = 0;
    for (char c : text) {
        int digit = HexDigit(c);
        if (digit < 0) throw HexError();
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

uint64_t TVaultDes::KeyBlock(const std::string& AKey) {
    // Example: "abc" becomes 'a', 'b', 'c' followed by five zero bytes; bytes past the eighth
    // never reach the key.
    std::string key = AKey.substr(0, 8);
    key.resize(8, '\0');
    return BlockFromBytes(key.data());
}

TVaultDes::Subkeys TVaultDes::ComputeSubkeys(uint64_t keyBlock) {
    uint64_t chosen = Permute(keyBlock, kPermutedChoice1, 64);  // parity bits dropped
    // C is the upper 28 bits of the 56 chosen by PC-1, and D is the lower 28.
    uint32_t c = static_cast<uint32_t>(chosen >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(chosen) & 0x0FFFFFFF;
    Subkeys subkeys{};
    // The rotations accumulate across rounds. Their sum is 28, so after round 16 both halves are
    // back where they started.
    for (int round = 0; round < 16; ++round) {
        c = RotateLeft28(c, kRotations[round]);
        d = RotateLeft28(d, kRotations[round]);
        // PC-2 numbers its bits within the joined 56-bit C|D value and keeps 48 of them.
        subkeys[round] = Permute((static_cast<uint64_t>(c) << 28) | d, kPermutedChoice2, 56);
    }
    return subkeys;
}

uint32_t TVaultDes::Feistel(uint32_t right, uint64_t subkey) {
    // Expands the 32-bit half to 48 bits and mixes in the subkey. The S-boxes then shrink it back
    // to 32 bits, and permutation P reorders the result.
    uint64_t expanded = Permute(right, kExpansion, 32) ^ subkey;
    return static_cast<uint32_t>(Permute(Substitute(expanded), kPermutationP, 32));
}

uint64_t TVaultDes::DecipherBlock(uint64_t block, const Subkeys& subkeys) {
    uint64_t permuted = Permute(block, kInitialPermutation, 64);
    uint32_t left = static_cast<uint32_t>(permuted >> 32);
    uint32_t right = static_cast<uint32_t>(permuted);
    // Each round replaces the left half with the old right half. The new right half is the old
    // left half XORed with the round function of the old right half.
    for (int round = 15; round >= 0; --round) {  // deciphering: the 16th subkey first
        uint32_t next = left ^ Feistel(right, subkeys[round]);
        left = right;
        right = next;
    }
    // DES leaves out the exchange after its sixteenth round, so the loop's last exchange is
    // reversed here by putting right in the high half.
    uint64_t preOutput = (static_cast<uint64_t>(right) << 32) | left;  // halves exchanged
    return Permute(preOutput, kFinalPermutation, 64);
}

std::string TVaultDes::DecryStr(const std::string& AStr, const std::string& AKey) const {
    const Subkeys subkeys = ComputeSubkeys(KeyBlock(AKey));
    std::string plain;
    const size_t blocks = AStr.size() / 8;  // a partial last block is ignored
    plain.reserve(blocks * 8);
    // Block i starts at byte 8 * i. Example: 20 bytes give two blocks, and bytes 16 to 19 are
    // never read.
    for (size_t i = 0; i < blocks; ++i)
        AppendBlock(plain, DecipherBlock(BlockFromBytes(AStr.data() + 8 * i), subkeys));
    while (!plain.empty() && plain.back() == '\0') plain.pop_back();
    // The zero-byte trimming above also removes zero bytes that were genuinely part of the plain
    // text. An input shorter than 8 bytes gives an empty result.
    return plain;
}

std::string TVaultDes::VaultDecry(const std::string& AStrHex, const std::string& AKey) const {
    std::string bytes;
    const size_t count = AStrHex.size() / 2;  // an odd last character is never examined
    bytes.reserve(count);
    // Each byte comes from the digit pair at 2 * i; for example "4A" gives 4 * 16 + 10 = 74. A
    // non-hex character raises HexError before any block is deciphered.
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(HexToInt(std::string_view(AStrHex).substr(2 * i, 2))));
    return DecryStr(bytes, AKey);
}

}  // namespace zul
