#pragma once
// SHA-256 of byte streams and of parts of open files (OpenSSL's libcrypto), as lower-case hex
// text: the form the package manifest uses.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zul {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    // The digest of everything given so far, as 64 lower-case hex digits; starts a new digest.
    std::string hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

std::string sha256Hex(std::string_view bytes);

// The digest of `size` bytes of `fd` from `offset` (read with pread, 1 MiB at a time); empty
// when the file holds fewer bytes or cannot be read.
std::string sha256OfRange(int fd, uint64_t offset, uint64_t size);

// A text that can be a digest in a manifest: 64 lower-case hex digits.
bool isSha256Hex(std::string_view text);

}  // namespace zul
