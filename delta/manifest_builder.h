#pragma once
// The manifest of a package just written: its pieces (each entry's data where the writer put it,
// the archive headers between them) with their digests, read back from the file in one pass. The
// headers' own bytes go into the manifest, so that a rebuild fetches only entries' data.
#include <string>
#include <vector>

#include "package_manifest.h"
#include "rar5_writer.h"

namespace zul {

// Throws std::runtime_error when the package cannot be read or does not hold the spans.
PackageManifest describePackage(const std::string& packagePath,
                                const std::vector<Rar5Writer::DataSpan>& spans);

}  // namespace zul
