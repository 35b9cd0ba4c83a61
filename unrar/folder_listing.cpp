#include "folder_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include "unique_fd.h"

namespace zul::unrar {

// The folder is opened again rather than its descriptor duplicated: a duplicate would share the
// read position, and a second listing through another duplicate would start at the end.
UniqueFolderListing listFolder(int folder) {
    UniqueFd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.valid()) return nullptr;
    UniqueFolderListing listing(::fdopendir(own.get()));
    // On success the listing owns the descriptor and closes it with itself.
    if (listing) own.release();
    return listing;
}

}  // namespace zul::unrar
