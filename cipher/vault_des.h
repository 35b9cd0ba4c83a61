#pragma once
// The password cipher's byte layer: single DES (FIPS 46-3) in ECB mode, deciphering only,
// with this system's framing around it:
// - key text -> key block: the first 8 bytes, a shorter text filled up with zero bytes;
// - cipher text: hexadecimal digits, two per byte, high digit first; an odd last character
//   is ignored unexamined, bytes after the last whole 8-byte block are dropped;
// - plain text: the deciphered blocks with the zero bytes at their very end removed.
// Stored values are made outside the system; it never enciphers.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zul {

// Raised by HexToInt for a character that is no hexadecimal digit.
class HexError : public std::runtime_error {
public:
    HexError();
};

// The text read as a hexadecimal number ("0"-"9", "A"-"F", "a"-"f"); empty text gives 0.
// Only two-digit texts are used; longer ones wrap around modulo 2^32.
int32_t HexToInt(std::string_view text);

// Works on byte strings in the system's ANSI code page. Keeps no state between calls: the
// subkeys are computed per call, so calls may run on several threads at once.
class TVaultDes {
public:
    // Deciphers the whole 8-byte blocks of AStr under the key text AKey.
    std::string DecryStr(const std::string& AStr, const std::string& AKey) const;
    // Converts the hexadecimal text to bytes, then deciphers them; raises HexError for a
    // character that is no hexadecimal digit among the digits used.
    std::string VaultDecry(const std::string& AStrHex, const std::string& AKey) const;

private:
    using Subkeys = std::array<uint64_t, 16>;  // 48 bits each, in the low bits

    static uint64_t KeyBlock(const std::string& AKey);
    static Subkeys ComputeSubkeys(uint64_t keyBlock);
    static uint32_t Feistel(uint32_t right, uint64_t subkey);
    static uint64_t DecipherBlock(uint64_t block, const Subkeys& subkeys);
};

}  // namespace zul
