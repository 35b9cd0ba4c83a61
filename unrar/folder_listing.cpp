#include "folder_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include "unique_fd.h"

namespace zul::unrar {

UniqueFolderListing listFolder(int folder) {
    UniqueFd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return nullptr;
    UniqueFolderListing listing(::fdopendir(own.get()));
    // On success the listing owns the descriptor and closes it with itself.
    if (listing) own.release();
    return listing;
}

}  // namespace zul::unrar
