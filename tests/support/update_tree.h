#pragma once
// The update server's folder as the updater reads it below its HttpServer base ("<www>/update/"):
// the updater version text and executables under "zulupdate/", one folder a version holding the
// packages, and the migration tool's archive "flyway.rar". Files are written as given; archives
// are made by the caller (Rar5Writer).
#include <string>

namespace zul::test {

class UpdateTree {
public:
    // `www`: the folder the HTTP server serves at "/".
    explicit UpdateTree(std::string www);

    // "<www>/update/", the folder behind HttpServer.
    const std::string& updateDir() const { return update_; }

    // zulupdate/zulupdateversion.txt with exactly these bytes.
    void setUpdaterVersion(const std::string& text) const;
    // zulupdate/<version>.exe
    void putUpdater(const std::string& version, const std::string& bytes) const;
    // <folder>/<name>, e.g. ("1.2.3.4", "client.rar") or ("1.2.3.4.7", "client.rar").
    void putPackage(const std::string& folder, const std::string& name,
                    const std::string& bytes) const;
    // Any file below update/; returns its full path.
    std::string put(const std::string& relative, const std::string& bytes) const;

private:
    std::string update_;
};

// The text of a stand-in migration tool for /bin/sh: it appends its arguments (one a line) and
// the value of FLYWAY_PASSWORD to `recordFile`, prints `output` and ends with `exitCode`.
std::string flywayStandIn(const std::string& recordFile, const std::string& output, int exitCode);

// Bytes of a given size that differ from position to position (a package's payload).
std::string patternBytes(size_t size, unsigned seed);

}  // namespace zul::test
