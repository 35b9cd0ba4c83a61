/*
 * Implements the verify, prune and rekey commands over one shared argument parser.
 * parseTreeArguments splits the arguments into one tree and a list of option/value pairs, and
 * optionValue picks a single-valued option out of that list. Each command hands its values to
 * verifyTree, pruneTree or changeTreeKey and prints the outcome. Key files are read whole by
 * readKeyFile, and publicKeyFromFile accepts either a public or a private key.
 */
#include "tree_commands.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ed25519.h"
#include "folder_archive.h"
#include "signing_key_record.h"
#include "tree_key.h"
#include "tree_prune.h"
#include "tree_verify.h"

namespace zul {
namespace {

struct TreeArguments {
    std::string tree;
    std::vector<std::pair<std::string, std::string>> options;  // option, value
};

// TREE and options that each take one value, from `allowed`.
TreeArguments parseTreeArguments(const std::vector<std::string>& args,
                                 const std::vector<std::string>& allowed) {
    TreeArguments parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Any argument that starts with '-' is an option, and it always takes the next argument as
        // its value, even when that value itself starts with '-'.
        if (!arg.empty() && arg[0] == '-') {
            if (std::find(allowed.begin(), allowed.end(), arg) == allowed.end())
                throw UsageError("unknown option " + arg);
            if (i + 1 >= args.size()) throw UsageError("missing value after " + arg);
            parsed.options.emplace_back(arg, args[++i]);
        } else if (parsed.tree.empty()) {
            parsed.tree = arg;
        } else {
            throw UsageError("one tree only: " + arg);
        }
    }
    if (parsed.tree.empty()) throw UsageError("no tree given");
    return parsed;
}

std::string optionValue(const TreeArguments& parsed, const std::string& option) {
    std::string value;
    for (const auto& [name, given] : parsed.options)
        if (name == option) {
            // Options read this way may appear once. prune reads --current straight from the list
            // so that it can repeat.
            if (!value.empty()) throw UsageError(option + " given twice");
            value = given;
        }
    return value;
}

// A public key file as keygen writes it, or a private key whose public half is meant.
std::string publicKeyFromFile(const std::string& path) {
    const std::string text = readKeyFile(path);
    // The text is tried first as a public key in keygen's format. Only text that does not decode
    // as one is taken for a private key.
    if (const std::optional<std::string> raw = decodePublicKey(text)) return *raw;
    try {
        return publicKeyOf(text);
    } catch (const SignatureError&) {
        throw PublishError(path +
                           " holds neither a public key (44 characters of base64) nor an "
                           "Ed25519 private key");
    }
}

std::string mebibytes(uint64_t bytes) {
    char text[32];
    // Divides by 2^20, e.g. 3670016 bytes print as 3.5 MiB.
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

}  // namespace

std::string readKeyFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PublishError("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

int verifyCommand(const std::vector<std::string>& args) {
    const TreeArguments parsed = parseTreeArguments(args, {"--key"});
    const std::string keyFile = optionValue(parsed, "--key");
    // Without --key, verifyTree gets an empty key string.
    const std::string key = keyFile.empty() ? std::string() : publicKeyFromFile(keyFile);
    const TreeVerification report = verifyTree(parsed.tree, key);
    for (const TreeFinding& finding : report.problems)
        std::printf("%s: %s\n", finding.path.c_str(), finding.what.c_str());
    for (const TreeFinding& finding : report.notes)
        std::printf("note: %s: %s\n", finding.path.c_str(), finding.what.c_str());
    std::printf("%zu files checked, %zu problems\n", report.filesChecked, report.problems.size());
    // Notes do not change the exit code. Only problems give 1.
    return report.problems.empty() ? 0 : 1;
}

int pruneCommand(const std::vector<std::string>& args) {
    const TreeArguments parsed = parseTreeArguments(args, {"--keep", "--current"});
    const std::string keep = optionValue(parsed, "--keep");
    // Takes one or two digits other than 0 and 00, so 1 to 99. A leading zero as in 05 passes and
    // reads as 5, and stoi cannot overflow.
    if (keep.empty() || keep.size() > 2 ||
        keep.find_first_not_of("0123456789") != std::string::npos || keep == "0" || keep == "00")
        throw UsageError("--keep takes a number from 1 to 99");
    PruneSettings settings;
    settings.keep = std::stoi(keep);
    for (const auto& [option, value] : parsed.options)
        if (option == "--current") settings.currentVersions.insert(value);
    const PruneResult result = pruneTree(parsed.tree, settings);
    for (const std::string& file : result.removed) std::printf("removed %s\n", file.c_str());
    std::printf("%zu removed, %s freed\n", result.removed.size(),
                mebibytes(result.bytesFreed).c_str());
    return 0;
}

int rekeyCommand(const std::vector<std::string>& args) {
    const TreeArguments parsed = parseTreeArguments(args, {"--key", "--new-key"});
    const std::string current = optionValue(parsed, "--key");
    const std::string next = optionValue(parsed, "--new-key");
    // The current private key signs the change. The new key file may hold a public or a private
    // key.
    if (current.empty() || next.empty()) throw UsageError("rekey takes --key and --new-key");
    const std::string pem = readKeyFile(current);
    const std::string newKey = publicKeyFromFile(next);
    const uint64_t serial = changeTreeKey(parsed.tree, pem, newKey);
    std::printf("%s: the tree's key is %s (key %llu, signed by the key it replaces)\n",
                kTreeKeyFile, publicKeyText(newKey).c_str(),
                static_cast<unsigned long long>(serial));
    return 0;
}

}  // namespace zul
