// The shop's identity: made once, kept, made anew when garbled, never written through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "shop_id.h"
#include "temp_dir.h"

using namespace zul;
using namespace zul::test;

TEST(ShopId, IsMadeOnceKeptAndMadeAnewWhenGarbled) {
    TempDir dir;
    const std::string path = dir.file("ZulUpdate.id");
    // The file does not exist yet, so this call makes an identity, reports Made and writes it with
    // one newline.
    const ShopIdentity first = loadOrMakeShopId(path);
    EXPECT_EQ(first.origin, ShopIdentity::Origin::Made);
    EXPECT_TRUE(isShopId(first.id));
    EXPECT_EQ(readFile(path), first.id + "\n");
    // The second call reads the stored identity back and reports Kept.
    const ShopIdentity again = loadOrMakeShopId(path);
    EXPECT_EQ(again.origin, ShopIdentity::Origin::Kept);
    EXPECT_EQ(again.id, first.id);
    // Another installation gets another identity.
    EXPECT_NE(loadOrMakeShopId(dir.file("other.id")).id, first.id);
    // Each garbled content must be replaced, and the replacement must load unchanged on the next
    // call: empty, one character short, extra characters, a character isShopId rejects, a second
    // newline, or an oversized file.
    for (const std::string& garbled :
         {std::string(), first.id.substr(1), first.id + "0\n",
          std::string(first.id).replace(3, 1, "G"), first.id + "\n\n", std::string(4096, 'a')}) {
        writeFile(path, garbled);
        const ShopIdentity made = loadOrMakeShopId(path);
        EXPECT_EQ(made.origin, ShopIdentity::Origin::Replaced) << garbled;
        EXPECT_TRUE(isShopId(made.id));
        EXPECT_EQ(loadOrMakeShopId(path).id, made.id);
    }
    writeFile(path, first.id + "\r\n");  // an editor's line end
    EXPECT_EQ(loadOrMakeShopId(path).id, first.id);
}

// A link at the identity path makes loading throw, even when its target holds a valid identity.
// The target keeps its content and the link stays a link.
TEST(ShopId, ALinkAtItsPlaceIsNeitherReadNorWrittenThrough) {
    TempDir dir;
    const std::string target = dir.file("elsewhere");
    const std::string id = newShopId();
    writeFile(target, id + "\n");
    std::filesystem::create_symlink(target, dir.file("ZulUpdate.id"));
    EXPECT_THROW(loadOrMakeShopId(dir.file("ZulUpdate.id")), std::system_error);
    EXPECT_EQ(readFile(target), id + "\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("ZulUpdate.id")));
}
