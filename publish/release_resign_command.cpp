/*
 * Turns the resign command line into a tree, a private key file, an optional previous public key
 * file and a list of allowances. It then runs resignTree and prints each record signed.
 */
#include "release_resign_command.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ed25519.h"
#include "folder_archive.h"
#include "release_records.h"

namespace zul {

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PublishError("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

int resignCommand(const std::vector<std::string>& args) {
    std::string tree;
    std::string keyFile;
    std::string previousKeyFile;
    ResignOptions options;
    std::string fault;
    // args[0] is "resign" itself. The loop stops at the first fault. A flag without a value, a
    // second tree or an unknown option all become "unexpected argument". A repeated --key keeps
    // the last one.
    for (size_t i = 1; i < args.size() && fault.empty(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--key" && hasValue)
            keyFile = args[++i];
        else if (args[i] == "--installable-over-newer" && hasValue)
            options.installableOverNewer.push_back(args[++i]);
        else if (args[i] == "--previous-key" && hasValue)
            previousKeyFile = args[++i];
        else if (!args[i].empty() && args[i][0] != '-' && tree.empty())
            tree = args[i];
        else
            fault = "resign: unexpected argument " + args[i];
    }
    if (fault.empty() && (tree.empty() || keyFile.empty()))
        fault = "resign takes a tree and --key PRIVATE.pem";
    if (!fault.empty()) {
        std::fprintf(stderr, "zul-publish: %s\n", fault.c_str());
        // Exit code 2 covers every argument fault. Nothing is read from disk before this point.
        return 2;
    }
    if (!previousKeyFile.empty()) {
        // An empty optional from decodePublicKey means the text could not be decoded.
        options.previousPublicKey = decodePublicKey(readText(previousKeyFile));
        if (!options.previousPublicKey)
            throw PublishError(previousKeyFile + " is not a public key as keygen writes it");
    }
    // The PEM text of the private key is read whole. Output starts only after resignTree returns,
    // so a thrown PublishError prints no records.
    for (const std::string& file : resignTree(tree, readText(keyFile), options))
        std::printf("%s%s (release record signed)\n", file.c_str(), kReleaseSuffix);
    return 0;
}

}  // namespace zul
