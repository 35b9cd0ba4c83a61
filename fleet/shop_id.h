#pragma once
// The shop's identity: 128 random bits, made once and kept in the installation, so that the
// update server's logs can tell the shops apart. Nothing of the machine, the user or the network
// goes into it. Kept as 32 lower-case hexadecimal digits and a line feed in "Update/ZulUpdate.id"
// below the updater's folder; packages may not write that file (isUpdaterOwnFile).
#include <string>
#include <string_view>

namespace zul {

// The file name below the updater's "Update/" folder.
inline constexpr char kShopIdName[] = "ZulUpdate.id";

// 32 lower-case hexadecimal digits.
bool isShopId(std::string_view text);

// A fresh identity from the system's random source. Throws std::system_error when it gives none.
std::string newShopId();

struct ShopIdentity {
    std::string id;
    enum class Origin { Kept, Made, Replaced } origin = Origin::Kept;  // Replaced: it was garbled
};

// The identity kept at `path`; a missing or garbled one is made anew and written whole (never
// through a link at `path`). Throws std::system_error naming the file when a new one cannot be
// kept: an identity that changes at every run would count one shop as many.
ShopIdentity loadOrMakeShopId(const std::string& path);

}  // namespace zul
