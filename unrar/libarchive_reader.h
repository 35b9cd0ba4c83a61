#pragma once
// The libarchive read handle of one open archive, freed when its owner goes out of scope.
#include <memory>

struct archive;

namespace zul::unrar {

struct LibarchiveReadFree {
    void operator()(archive* reader) const;
};

using LibarchiveReader = std::unique_ptr<archive, LibarchiveReadFree>;

// A new read handle that knows the RAR 4 and RAR 5 formats; null when out of memory.
LibarchiveReader newRarReader();

}  // namespace zul::unrar
