/*
 * Lays out the files an update server serves below "<www>/update/", creating parent folders as
 * needed. Every write goes through put, which passes the bytes to writeFile unchanged; the named
 * helpers only choose the relative path. Also builds the text of a shell script that records how
 * it was called, and reproducible payload bytes.
 */
#include "update_tree.h"

#include <filesystem>

#include "temp_dir.h"

namespace zul::test {

UpdateTree::UpdateTree(std::string www) {
    // "srv" and "srv/" give the same "srv/update/". An empty www leaves the relative "update/",
    // which is then resolved against the working directory.
    if (!www.empty() && www.back() != '/') www += '/';
    update_ = www + "update/";
    std::filesystem::create_directories(update_);
}

std::string UpdateTree::put(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path path = update_ + relative;
    std::filesystem::create_directories(path.parent_path());
    writeFile(path.string(), bytes);
    return path.string();
}

void UpdateTree::setUpdaterVersion(const std::string& text) const {
    put("zulupdate/zulupdateversion.txt", text);
}

void UpdateTree::putUpdater(const std::string& version, const std::string& bytes) const {
    put("zulupdate/" + version + ".exe", bytes);
}

void UpdateTree::putPackage(const std::string& folder, const std::string& name,
                            const std::string& bytes) const {
    put(folder + "/" + name, bytes);
}

std::string flywayStandIn(const std::string& recordFile, const std::string& output, int exitCode) {
    // Single quotes around the record's path and the output; neither holds one in the tests.
    return "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >>'" +
           recordFile +
           "'\n"
           "printf 'FLYWAY_PASSWORD=%s\\n' \"$FLYWAY_PASSWORD\" >>'" +
           recordFile +
           "'\n"
           "printf '%s\\n' '" +
           output + "'\nexit " + std::to_string(exitCode) + "\n";
}

std::string patternBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The seed is spread by a multiplier before the linear congruential steps. Each byte is bits
    // 23 to 30 of the 32-bit state, so the same size and seed always give the same bytes.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 23);
    }
    return bytes;
}

}  // namespace zul::test
