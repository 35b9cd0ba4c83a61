#pragma once
// zul-publish run as a vendor runs it: its exit code and everything it printed.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zul::test {

struct PublisherOutcome {
    int exitCode = -1;   // -1: ended by a signal
    std::string output;  // standard output and error
};

// `arguments` go to the shell as they are; `environment` ("NAME=value ...") comes before.
inline PublisherOutcome publisher(const std::string& arguments,
                                  const std::string& environment = {}) {
    PublisherOutcome outcome;
    const std::string command =
        environment + " exec " + std::string(ZUL_PUBLISH) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return outcome;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
    const int status = ::pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace zul::test
