#pragma once
// Names of the temporary files this program makes beside the files it writes, so that leftovers
// of a killed run can be told from everything else and removed, and nothing else ever is.
//
// A name is ".zul-" + kind + "-" + tag + "-" + the final name (cut to 200 bytes, so that the
// whole stays within a file name's limit). The tag is 8 random hexadecimal digits followed by 8
// that check the rest of the name: a name chosen by a person or another program carries a
// matching check only by a 1 in 4 billion chance, and a name is taken for ours only when the
// check matches exactly.
#include <cstddef>
#include <optional>
#include <string>

namespace zul {

// Final names are held in a temporary's name up to this many bytes.
inline constexpr size_t kOwnTemporaryNameLimit = 200;

enum class TemporaryKind {
    Unpacked,    // "new": a file of a package, written and waiting for its final name
    MovedAside,  // "old": an installed file moved aside while a package takes its place
    Plan,        // "plan": the list of a package's files being put into place
    WholeFile,   // "file": a configuration file, script or state file being written whole
};

// A fresh name of `kind` for a temporary beside `finalName` (a name without "/").
std::string ownTemporaryName(TemporaryKind kind, const std::string& finalName);
// The same with the random part given (8 hexadecimal digits): for tests.
std::string ownTemporaryName(TemporaryKind kind, const std::string& finalName,
                             const std::string& random);

struct OwnTemporary {
    TemporaryKind kind;
    std::string finalName;  // as far as the name holds it (cut to 200 bytes)
};

// What `fileName` is when this program made it, with its check matching; none otherwise.
std::optional<OwnTemporary> parseOwnTemporaryName(const std::string& fileName);
std::optional<TemporaryKind> ownTemporaryKind(const std::string& fileName);

// Removes from `folder` every temporary of the kind WholeFile that this program made (only those
// for the file `onlyFor` when it is given): at start-up, when the single-instance lock is held,
// every such file is the leftover of a run that was killed. Returns how many were removed.
int removeStaleWholeFileTemporaries(const std::string& folder, const std::string& onlyFor = {});

}  // namespace zul
