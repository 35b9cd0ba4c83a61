/*
 * Writes and reads the tree's publisher key record. treeKeyText and publicKeyText produce the text
 * form. parseTreeKey reads it back line by line, checking the head, each known field, repeats, and
 * the link between serial 1 and an empty previous key. readTreeKey loads publisher.key through
 * readSmallFile, parses it, and then verifies its ".sig" against record.signedBy(). A record is
 * therefore returned only after its signature checks out.
 */
#include "tree_key.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "ed25519.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

constexpr char kFormatLine[] = "ZulUpdate-Publisher-Key";
constexpr char kFormat[] = "1.0";
constexpr uintmax_t kMaxRecordBytes = 64 * 1024;  // a record is a few lines

// std::getline splits at each tab. Two tabs in a row give an empty field, a trailing tab adds no
// field, and an empty line gives none.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

std::string keyField(const std::vector<std::string>& fields) {
    // fields[0] is always present here, because parseTreeKey skips lines without fields before
    // calling.
    if (fields.size() < 2) throw TreeKeyError(fields[0] + ": no key");
    const std::optional<std::string> raw = decodePublicKey(fields[1]);
    if (!raw) throw TreeKeyError(fields[0] + ": not a public key: " + fields[1]);
    return *raw;
}

std::optional<std::string> readSmallFile(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow links. A missing path, a folder or a symbolic link all read
    // as absent rather than as an error.
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
    if (fs::file_size(path, error) > kMaxRecordBytes)
        throw TreeKeyError(path.string() + ": larger than a record can be");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TreeKeyError("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

// Standard padded base64, turning each 3 bytes into 4 characters. For 32 bytes the last group (i =
// 30) holds 2 bytes, so it ends in one "=" and the text is 44 characters, the form decodePublicKey
// accepts.
std::string publicKeyText(const std::string& raw) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < raw.size(); i += 3) {
        uint32_t chunk = static_cast<uint8_t>(raw[i]) << 16;
        if (i + 1 < raw.size()) chunk |= static_cast<uint8_t>(raw[i + 1]) << 8;
        if (i + 2 < raw.size()) chunk |= static_cast<uint8_t>(raw[i + 2]);
        text += kAlphabet[(chunk >> 18) & 63];
        text += kAlphabet[(chunk >> 12) & 63];
        text += i + 1 < raw.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
        text += i + 2 < raw.size() ? kAlphabet[chunk & 63] : '=';
    }
    return text;
}

std::string treeKeyText(const TreeKey& record) {
    std::string text = std::string(kFormatLine) + "\t" + kFormat + "\n";
    text += "key\t" + publicKeyText(record.key) + "\n";
    text += "serial\t" + std::to_string(record.serial) + "\n";
    // previous is written only when set, matching the rule parseTreeKey enforces at the end.
    if (!record.previous.empty()) text += "previous\t" + publicKeyText(record.previous) + "\n";
    return text;
}

TreeKey parseTreeKey(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) throw TreeKeyError("empty record");
    // Dropping the carriage return lets records with CRLF line ends parse the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> head = fieldsOf(line);
    // Any head version beginning with "1." is read, for example "1.0" or "1.3"; "2.0" or a bare
    // "1" is refused.
    if (head.size() < 2 || head[0] != kFormatLine || head[1].rfind("1.", 0) != 0)
        throw TreeKeyError("not a key record of format 1.x");
    TreeKey record;
    bool haveKey = false;
    bool haveSerial = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = fieldsOf(line);
        if (fields.empty()) continue;
        // The first key, previous or serial line is taken. A repeat falls through to the last
        // branch and throws, and lines of other kinds are ignored.
        if (fields[0] == "key" && !haveKey) {
            record.key = keyField(fields);
            haveKey = true;
        } else if (fields[0] == "previous" && record.previous.empty()) {
            record.previous = keyField(fields);
        } else if (fields[0] == "serial" && !haveSerial) {
            const std::string number = fields.size() > 1 ? fields[1] : "";
            // Digits only, at most 9 of them, so stoull meets no sign and cannot overflow.
            if (number.empty() || number.size() > 9 ||
                number.find_first_not_of("0123456789") != std::string::npos || number == "0")
                throw TreeKeyError("serial: not a number from 1: " + number);
            record.serial = std::stoull(number);
            haveSerial = true;
        } else if (fields[0] == "key" || fields[0] == "previous" || fields[0] == "serial") {
            throw TreeKeyError(fields[0] + ": given twice");
        }
    }
    if (!haveKey) throw TreeKeyError("no key line");
    if (!haveSerial) throw TreeKeyError("no serial line");
    // For example, serial 2 without a previous line throws, as does serial 1 with one.
    if ((record.serial == 1) != record.previous.empty())
        throw TreeKeyError(
            "a previous key belongs to every record after the first, and only there");
    return record;
}

std::string readSignedFile(const fs::path& file, const std::string& key) {
    const std::optional<std::string> bytes = readSmallFile(file);
    if (!bytes) throw TreeKeyError(file.string() + ": missing");
    // The signature file goes through the same size bound and link rule as the file it signs.
    const std::optional<std::string> signature = readSmallFile(file.string() + kSignatureSuffix);
    if (!signature) throw TreeKeyError(file.string() + kSignatureSuffix + ": missing");
    if (!verifyEd25519(key, *bytes, *signature))
        throw TreeKeyError(file.string() + kSignatureSuffix + ": not a signature of " +
                           file.filename().string() + " by the key " + publicKeyText(key));
    return *bytes;
}

std::optional<TreeKey> readTreeKey(const fs::path& tree) {
    const fs::path file = tree / kTreeKeyFile;
    const std::optional<std::string> text = readSmallFile(file);
    if (!text) return std::nullopt;
    TreeKey record;
    try {
        // The record must be parsed first, because it names the key that signs it: its own key for
        // serial 1, the previous key otherwise.
        record = parseTreeKey(*text);
    } catch (const TreeKeyError& error) {
        throw TreeKeyError(file.string() + ": " + error.what());
    }
    // The returned bytes are not used; only the exception on a missing or wrong signature matters
    // here.
    readSignedFile(file, record.signedBy());
    return record;
}

}  // namespace zul
