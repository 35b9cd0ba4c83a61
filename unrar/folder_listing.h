#pragma once
// A folder listing closed when its owner goes out of scope, so no early return can leak one.
#include <dirent.h>

#include <memory>

namespace zul::unrar {

struct FolderListingClose {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

// A folder's listing (opendir / fdopendir) closed on scope exit.
using UniqueFolderListing = std::unique_ptr<DIR, FolderListingClose>;

// A listing of the open folder `folder`, read through a descriptor of its own so that `folder`
// stays open; null when it cannot be opened.
UniqueFolderListing listFolder(int folder);

}  // namespace zul::unrar
