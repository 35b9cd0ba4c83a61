/*
 * Deciphers UTF-16 hexadecimal text under a UTF-16 key: it encodes both in the code page,
 * deciphers them with TVaultDes and decodes the resulting bytes back.
 */
#include "password_cipher.h"

#include "vault_des.h"

namespace zul {

std::u16string TZulSystem::VaultDecry(const std::u16string& AStr,
                                      const std::u16string& AKey) const {
    TVaultDes des;
    const std::string key = codePage_.encode(AKey);
    const std::string cipherText = codePage_.encode(AStr);
    return codePage_.decode(des.VaultDecry(cipherText, key));
}

}  // namespace zul
