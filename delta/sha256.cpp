/*
 * Wraps an OpenSSL digest context behind a private Context so the header needs no OpenSSL type;
 * the free functions build a Sha256, feed it bytes or chunks read with pread, and take its hex
 * digest.
 */
#include "sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace zul {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_->md);
}

void Sha256::update(const void* data, size_t size) {
    // Empty updates are skipped, so a null pointer with size zero never reaches OpenSSL.
    if (size > 0) EVP_DigestUpdate(context_->md, data, size);
}

std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    // Reinitialized right after finishing, so the same object can digest another stream.
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0xa5 becomes "a5", and 32 bytes make 64 digits.
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 15]);
    }
    return text;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hexDigest();
}

std::string sha256OfRange(int fd, uint64_t offset, uint64_t size) {
    Sha256 digest;
    std::vector<char> buffer(std::min<uint64_t>(size, 1 << 20) + 1);
    uint64_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size()));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
        // Retried only when interrupted; an end of file before size bytes (a read of 0) or another
        // error gives the empty text, and short reads just loop.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        digest.update(buffer.data(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
    return digest.hexDigest();
}

bool isSha256Hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace zul
