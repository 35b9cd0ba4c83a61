/*
 * Implements the Ed25519 functions of ed25519.h on OpenSSL's EVP interface. Private keys arrive as
 * PEM and go through privateKeyOf, and public keys arrive as raw bytes. Signing and verifying, of
 * strings and of files alike, go through signView and verifyView. These take a string_view, so a
 * file mapped by MappedFile is signed or checked in place. generateEd25519KeyPair writes the
 * public half as base64, and decodePublicKey reads back only the canonical form of that text. The
 * signing side throws SignatureError, while verification only returns false.
 */
#include "ed25519.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace zul {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// OpenSSL takes unsigned bytes; the pointer stays valid only as long as the text it views.
const auto* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

Key privateKeyOf(const std::string& pem) {
    // The memory BIO reads the caller's buffer in place. Its length parameter is an int, hence the
    // cast.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
            &EVP_PKEY_free);
    // Other key types, for example RSA or Ed448, parse from PEM too, so the base id check keeps
    // them out.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw SignatureError("not an Ed25519 private key in PEM form");
    return key;
}

// A file's bytes mapped read-only for the one-shot signature (Ed25519 reads the message twice,
// so it cannot be streamed); an empty file maps to an empty view.
class MappedFile {
public:
    // ok_ stays false when the path cannot be opened, is not a regular file (a folder, a device)
    // or cannot be mapped. The destructor still closes the descriptor in each of these cases.
    explicit MappedFile(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return;
        size_ = static_cast<size_t>(info.st_size);
        // mmap refuses a length of 0. An empty file therefore skips the mapping and keeps data_
        // null, and bytes() yields an empty view with ok() true.
        if (size_ > 0) {
            void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (data == MAP_FAILED) return;
            data_ = data;
        }
        ok_ = true;
    }
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool ok() const { return ok_; }
    std::string_view bytes() const { return {static_cast<const char*>(data_), data_ ? size_ : 0}; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

// Ed25519 takes no digest, so the digest argument is null. The length goes in as the buffer size
// and comes back as the bytes written, and anything other than 64 counts as failure.
std::string signView(const std::string& privatePem, std::string_view message) {
    Key key = privateKeyOf(privatePem);
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(kEd25519SignatureBytes, '\0');
    size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytesOf(message), message.size()) != 1 ||
        length != kEd25519SignatureBytes)
        throw SignatureError("signing failed");
    return signature;
}

bool verifyView(const std::string& publicKeyRaw, std::string_view message,
                const std::string& signature) {
    // Wrong lengths are refused before any OpenSSL call, so the key constructor never sees a key
    // of the wrong size.
    if (publicKeyRaw.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes)
        return false;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKeyRaw),
                                        publicKeyRaw.size()),
            &EVP_PKEY_free);
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // EVP_DigestVerify can return 0 or a negative value, so only exactly 1 counts as a valid
    // signature.
    return key && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                            message.size()) == 1;
}

}  // namespace

Ed25519KeyPair generateEd25519KeyPair() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key) throw SignatureError("cannot make an Ed25519 key");
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw SignatureError("cannot write the private key");
    char* pem = nullptr;
    // The pointer refers into the BIO's buffer, so it is copied into a std::string before the BIO
    // is freed at the end of the scope.
    const long pemLength = BIO_get_mem_data(bio.get(), &pem);
    unsigned char raw[kEd25519PublicKeyBytes];
    size_t rawLength = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &rawLength) != 1 || rawLength != sizeof raw)
        throw SignatureError("cannot read the public key");
    // Base64 of 32 bytes takes 4 × ((32 + 2) / 3) = 44 characters, plus the NUL that
    // EVP_EncodeBlock writes after them.
    unsigned char base64[4 * ((kEd25519PublicKeyBytes + 2) / 3) + 1];
    const int base64Length = EVP_EncodeBlock(base64, raw, static_cast<int>(rawLength));
    return {std::string(pem, static_cast<size_t>(pemLength)),
            std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(base64Length))};
}

std::optional<std::string> decodePublicKey(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const std::string base64 = text.substr(first, last - first + 1);
    // 32 bytes are 44 characters ending in exactly one "=".
    if (base64.size() != 44 || base64[43] != '=' || base64[42] == '=') return std::nullopt;
    unsigned char raw[33];
    // EVP_DecodeBlock keeps the padding and writes 3 bytes for each 4 characters. The 44
    // characters yield 33 bytes, and only the first 32 belong to the key.
    if (EVP_DecodeBlock(raw, bytesOf(base64), static_cast<int>(base64.size())) != 33)
        return std::nullopt;
    std::string key(reinterpret_cast<char*>(raw), kEd25519PublicKeyBytes);
    // The padding hides two bits that a canonical encoding leaves zero.
    unsigned char canonical[45];
    EVP_EncodeBlock(canonical, raw, static_cast<int>(kEd25519PublicKeyBytes));
    // Without this comparison, several texts would decode to one key. Re-encoding and comparing
    // leaves exactly one accepted text for each key.
    if (base64 != std::string_view(reinterpret_cast<char*>(canonical), 44)) return std::nullopt;
    return key;
}

std::string publicKeyOf(const std::string& privatePem) {
    Key key = privateKeyOf(privatePem);
    std::string raw(kEd25519PublicKeyBytes, '\0');
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                    &length) != 1 ||
        length != raw.size())
        throw SignatureError("cannot read the public key");
    return raw;
}

std::string signEd25519(const std::string& privatePem, const std::string& message) {
    return signView(privatePem, message);
}

// A file that cannot be mapped throws here, whereas verifyFile below returns false for it.
std::string signFile(const std::string& privatePem, const std::filesystem::path& file) {
    MappedFile mapped(file);
    if (!mapped.ok()) throw SignatureError("cannot read " + file.string());
    return signView(privatePem, mapped.bytes());
}

bool verifyEd25519(const std::string& publicKeyRaw, const std::string& message,
                   const std::string& signature) {
    return verifyView(publicKeyRaw, message, signature);
}

bool verifyFile(const std::string& publicKeyRaw, const std::filesystem::path& file,
                const std::string& signature) {
    MappedFile mapped(file);
    return mapped.ok() && verifyView(publicKeyRaw, mapped.bytes(), signature);
}

}  // namespace zul
