/*
 * Produces reference DES-ECB cipher text by running the openssl command on files in a temporary
 * folder, with hex helpers that put the key on its command line.
 */
#include "openssl_des.h"

#include <cstdlib>
#include <stdexcept>

#include "temp_dir.h"

namespace zul::test {

std::string opensslDesEcbEncipher(const std::string& keyBlock, const std::string& plain) {
    if (keyBlock.size() != 8 || plain.size() % 8 != 0)
        throw std::invalid_argument("DES needs an 8-byte key and whole blocks");
    TempDir dir;
    writeFile(dir.file("plain"), plain);
    // -nopad keeps the cipher text exactly as long as the plain text, one block out for each block
    // in.
    const std::string command =
        "openssl enc -des-ecb -provider legacy -provider default -nopad -K " + toHex(keyBlock) +
        " -in '" + dir.file("plain") + "' -out '" + dir.file("cipher") + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    return readFile(dir.file("cipher"));
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // Iterating as unsigned char keeps bytes of 0x80 and up from giving a negative table index.
    for (unsigned char byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
    }
    return hex;
}

std::string fromHex(const std::string& digits) {
    std::string bytes;
    // An odd trailing digit is ignored: "ABC" yields the single byte 0xAB.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace zul::test
