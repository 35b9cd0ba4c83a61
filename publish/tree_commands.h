#pragma once
// The commands of zul-publish that work on a tree already published: verify, prune and rekey.
// Each takes the arguments after its name and returns the exit code; UsageError for arguments
// it cannot take (exit code 2).
#include <stdexcept>
#include <string>
#include <vector>

namespace zul {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// verify TREE [--key PUBLIC]: 0 when nothing is wrong, 1 when something is (each on a line).
int verifyCommand(const std::vector<std::string>& args);
// prune TREE --keep N [--current VERSION]...
int pruneCommand(const std::vector<std::string>& args);
// rekey TREE --key CURRENT.pem --new-key NEW.pem|NEW.pub
int rekeyCommand(const std::vector<std::string>& args);

// The text of a file (a key); PublishError when it cannot be read.
std::string readKeyFile(const std::string& path);

}  // namespace zul
