// The password cipher's hexadecimal framing and DES deciphering. The input is split at its
// first zero byte into cipher text and key; a character that is no hexadecimal digit may only
// raise HexError.
#include <cstdint>
#include <string>

#include "code_page.h"
#include "password_cipher.h"
#include "vault_des.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string cipherText = input.substr(0, zero);
    const std::string key = zero == std::string::npos ? std::string() : input.substr(zero + 1);
    zul::TVaultDes des;
    try {
        zul::HexToInt(cipherText.substr(0, 2));
    } catch (const zul::HexError&) {
    }
    try {
        des.VaultDecry(cipherText, key);
    } catch (const zul::HexError&) {
    }
    des.DecryStr(cipherText, key);
    static const zul::TZulSystem system(zul::CodePage("CP936"));
    try {
        system.VaultDecry(zul::CodePage("CP936").decode(cipherText),
                          zul::CodePage("CP936").decode(key));
    } catch (const zul::HexError&) {
    }
    return 0;
}
