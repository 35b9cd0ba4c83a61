#pragma once
// The plan of a package's placement: which temporary takes which final name, and under which
// name the installed file it replaces is moved aside meanwhile. It is written into the
// destination folder (flushed) after every file of the package is on the disk and before the
// first installed file is moved, and removed once the placement has ended either way.
//
// A run killed while the plan stands leaves it behind. The next extraction into that folder
// finishes the placement from it before anything else: every file still under its temporary name
// takes its final name and every moved-aside file is removed. The plan only ever describes a
// whole package that is on the disk, so finishing it gives the whole new installation, wherever
// the run was killed (also in the middle of putting the old files back after a failure, which
// gives every new file its temporary name again before an old one returns).
#include <string>
#include <vector>

namespace zul::unrar {

struct PlannedMove {
    std::vector<std::string> folder;  // below the destination folder
    std::string tempName;             // empty: the installed file at the final name is removed
    std::string finalName;
    std::string asideName;  // where the installed file goes while the new one takes its place
};

// Writes the plan into the open folder `root` and flushes it with the folder. Returns the plan's
// file name, or "" when it could not be written (nothing is left behind then).
std::string writePlacementPlan(int root, const std::vector<PlannedMove>& moves);

// Finishes the placements whose plans lie in `root`, left by runs that were killed, and removes
// the plans. A plan cut short (killed while it was written) is removed alone: no file had moved.
void finishInterruptedPlacements(int root);

}  // namespace zul::unrar
