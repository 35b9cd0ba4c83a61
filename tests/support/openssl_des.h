#pragma once
// DES enciphering for tests, done by openssl (legacy provider), independently of our code.
#include <string>

namespace zul::test {

// ECB-enciphers `plain` (a multiple of 8 bytes) under the 8-byte key block `keyBlock`.
// Runs openssl inside a temporary folder; throws when openssl fails.
std::string opensslDesEcbEncipher(const std::string& keyBlock, const std::string& plain);

std::string toHex(const std::string& bytes);     // upper-case digits
std::string fromHex(const std::string& digits);  // digits known to be valid

}  // namespace zul::test
