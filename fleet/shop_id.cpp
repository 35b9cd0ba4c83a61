/*
 * Reads the shop's identity from its file, or makes and keeps a new one. loadOrMakeShopId first
 * asks readKeptId, which accepts the file only when its text passes isShopId after at most one
 * line ending is stripped. Otherwise it draws a fresh identity from newShopId, notes whether
 * anything already stood at the path, and writes the identity with a line feed.
 */
#include "shop_id.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "whole_file.h"

namespace zul {
namespace {

constexpr size_t kIdDigits = 32;

// The identity as the file holds it, or empty for a missing, unreadable or garbled file. A link
// at the path is not followed: it counts as garbled, and writing refuses it.
std::string readKeptId(const std::string& path) {
    // With O_NOFOLLOW a link at the path makes open fail, so it reads as empty here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    // 35 bytes hold 32 digits plus CR LF with one to spare, so an overlong file still fails the
    // length check: a 40-byte file reads as 35 and is refused.
    char bytes[kIdDigits + 3];
    size_t size = 0;
    while (size < sizeof bytes) {
        const ssize_t got = ::read(fd, bytes + size, sizeof bytes - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<size_t>(got);
    }
    ::close(fd);
    std::string_view text(bytes, size);
    // The LF is stripped before the CR, so both "\n" and "\r\n" endings pass.
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return isShopId(text) ? std::string(text) : std::string();
}

}  // namespace

bool isShopId(std::string_view text) {
    if (text.size() != kIdDigits) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string newShopId() {
    // 16 random bytes become 32 digits, high nibble first: 0xA7 gives "a7".
    unsigned char random[kIdDigits / 2];
    size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
        got += static_cast<size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char byte : random) {
        id += kDigits[byte >> 4];
        id += kDigits[byte & 15];
    }
    return id;
}

ShopIdentity loadOrMakeShopId(const std::string& path) {
    ShopIdentity identity;
    identity.id = readKeptId(path);
    if (!identity.id.empty()) return identity;
    struct stat info {};
    // lstat also sees a link, so a link at the path counts as Replaced.
    const bool existed = ::lstat(path.c_str(), &info) == 0;
    identity.id = newShopId();
    identity.origin = existed ? ShopIdentity::Origin::Replaced : ShopIdentity::Origin::Made;
    writeWholeFile(path, identity.id + "\n", 0644);
    return identity;
}

}  // namespace zul
