// Patches: the new file from the old one, and nothing at all from a patch that is damaged, made
// from another file, or made for another size.
#include <gtest/gtest.h>

#include "patch_codec.h"
#include "update_tree.h"

using namespace zul;
using zul::test::patternBytes;

TEST(PatchCodec, MakesTheNewFileFromTheOldAndFailsOtherwise) {
    const std::string older = patternBytes(3 << 20, 1);
    std::string newer = older;
    newer.replace(1 << 20, 4096, patternBytes(4096, 2));
    newer += "appended tail";
    const std::string patch = makePatch(older, newer, 3);
    EXPECT_LT(patch.size(), 64u << 10) << "the old file serves as the patch's dictionary";
    EXPECT_EQ(applyPatch(older, patch, newer.size()), newer);

    std::string damaged = patch;
    damaged[damaged.size() / 2] ^= 0x55;
    std::string otherOld = older;
    otherOld[(1 << 20) + 8192] ^= 1;
    const struct {
        const char* what;
        std::string older, patch;
        uint64_t size;
    } failures[] = {
        {"a damaged patch", older, damaged, newer.size()},
        {"a cut patch", older, patch.substr(0, patch.size() - 9), newer.size()},
        {"another old file", otherOld, patch, newer.size()},
        {"another size", older, patch, newer.size() - 1},
        {"not a patch", older, "garbage", newer.size()},
        {"nothing", older, "", newer.size()},
    };
    for (const auto& f : failures)
        EXPECT_EQ(applyPatch(f.older, f.patch, f.size), std::nullopt) << f.what;
}
