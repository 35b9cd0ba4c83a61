/*
 * Creates libarchive read handles with only the RAR 4 and RAR 5 format readers enabled, and frees
 * them through the deleter LibarchiveReader uses.
 */
#include "libarchive_reader.h"

#include <archive.h>

namespace zul::unrar {

void LibarchiveReadFree::operator()(archive* reader) const {
    archive_read_free(reader);
}

LibarchiveReader newRarReader() {
    LibarchiveReader reader(archive_read_new());
    if (!reader) return nullptr;
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    return reader;
}

}  // namespace zul::unrar
