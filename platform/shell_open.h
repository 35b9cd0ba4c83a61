#pragma once
// Starting the calling program again, the way the Windows shell "opens" a program:
// - a path with a "/" that names an executable file is started as it is;
// - a bare name is looked up in the program folder given (the updater's, where the calling
//   program normally lives) first, then in the current directory, then in each folder of PATH;
// - anything else (a document, a URL, a name found nowhere) is handed to xdg-open, when that
//   exists in PATH.
// The program is started detached: in a session of its own, by a double fork so that no zombie
// stays behind, with standard input from /dev/null and no open descriptor of the updater beyond
// standard output and error (so it does not inherit, say, the single-instance lock). The one
// argument is passed as it is, never through a shell.
#include <string>

namespace zul {

// True when the program (or xdg-open) was executed; otherwise `failure`, when given, says why.
// `programFolder` ends in "/" (or is empty: not looked at).
bool openDetached(const std::string& program, const std::string& argument,
                  const std::string& programFolder = {}, std::string* failure = nullptr);

// Where a program of that name would be run from: the name itself when it has a "/", else the
// program folder, then the current directory, then PATH; "" when there is no executable file of
// that name.
std::string resolveExecutable(const std::string& program, const std::string& programFolder = {});

}  // namespace zul
