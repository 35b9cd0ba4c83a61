#pragma once
// Whether a symbolic link an archive asks for stays inside the destination. The target is
// resolved component by component from the link's folder, through the links already in the
// destination and those staged earlier by the same archive. The rule is deliberately strict,
// so that the answer cannot change when the archive later adds or replaces links:
// - an absolute target, or one that climbs above the destination, is refused;
// - ".." may only step back out of a real folder that was walked without following any link
//   and that exists; after a link has been followed, or a missing name has been passed, a
//   later ".." is refused;
// - at most 40 links are followed.
#include <string>
#include <vector>

#include "staged_output.h"

namespace zul::unrar {

bool linkResolvesInside(int root, const std::vector<std::string>& linkFolder,
                        const std::string& target, const StagedOutput& staged);

}  // namespace zul::unrar
