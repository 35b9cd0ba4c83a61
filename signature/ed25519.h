#pragma once
// Ed25519 signatures on OpenSSL's libcrypto, in the forms an update publisher can also make with
// the openssl command alone:
//   private key: PEM PKCS#8 (openssl genpkey -algorithm ed25519)
//   public key:  base64 of its raw 32 bytes, 44 characters
//   signature:   the raw 64 bytes over the whole file, no prehash (openssl pkeyutl -sign -rawin)
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace zul {

class SignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr size_t kEd25519PublicKeyBytes = 32;
constexpr size_t kEd25519SignatureBytes = 64;

struct Ed25519KeyPair {
    std::string privatePem;
    std::string publicBase64;
};

// A new key pair from the system's random source. Throws SignatureError.
Ed25519KeyPair generateEd25519KeyPair();

// The raw 32 bytes of a public key written as base64 (spaces and line ends around it are
// ignored); nothing for any other text.
std::optional<std::string> decodePublicKey(const std::string& base64);

// The raw 32 bytes of the public half of a PEM private key. Throws SignatureError for a key that
// is not an Ed25519 private key.
std::string publicKeyOf(const std::string& privatePem);

// The signature of `message` with a PEM private key. Throws SignatureError for a key that is not
// an Ed25519 private key.
std::string signEd25519(const std::string& privatePem, const std::string& message);

// As signEd25519, over a whole file. Throws SignatureError, also when the file cannot be read.
std::string signFile(const std::string& privatePem, const std::filesystem::path& file);

// True when `signature` is the 64-byte signature of `message` by the raw public key.
bool verifyEd25519(const std::string& publicKeyRaw, const std::string& message,
                   const std::string& signature);

// As verifyEd25519, over a whole file; false also when the file cannot be read.
bool verifyFile(const std::string& publicKeyRaw, const std::filesystem::path& file,
                const std::string& signature);

}  // namespace zul
