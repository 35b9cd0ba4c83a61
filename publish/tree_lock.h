#pragma once
// One zul-publish at a time on a tree. Every command that writes into the tree holds this lock
// for its whole run: while it is held, a staging folder of zul-publish in the tree belongs to no
// running publication, so the leftovers of one that was killed can be removed safely.
#include <filesystem>

#include "unique_fd.h"

namespace zul {

class TreeLock {
public:
    // Takes the lock on the folder `tree` itself (flock on the folder: no file is added to the
    // tree), making the folder when it is missing. Throws PublishError when another zul-publish
    // holds it.
    explicit TreeLock(const std::filesystem::path& tree);

private:
    UniqueFd fd_;
};

}  // namespace zul
