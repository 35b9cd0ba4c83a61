#pragma once
// zul-publish verify: reads a whole update server tree back and says what a shop would find
// wrong with it: signatures that are missing or do not verify, a key record that does not hold,
// packages that are not what their manifests say, patches that are not what the manifests list
// or do not make their file, an updater that is not the updater of the version it is published
// as, and staging folders of publications that did not finish. It changes nothing.
#include <filesystem>
#include <string>
#include <vector>

namespace zul {

struct TreeFinding {
    std::string path;  // relative to the tree
    std::string what;
};

struct TreeVerification {
    std::vector<TreeFinding> problems;
    std::vector<TreeFinding> notes;  // worth knowing, not wrong (a package without a manifest)
    size_t filesChecked = 0;
};

// `givenKey`: the raw public key to check signatures with (what the shops hold); empty: the key
// the tree records. A tree without signatures is checked for everything else.
TreeVerification verifyTree(const std::filesystem::path& tree, const std::string& givenKey);

}  // namespace zul
