/*
 * Writes and parses the index text of a rollback set. writeRollbackIndex emits the format line,
 * the before line ("-" for none) and the after line, one line per entry and a closing end line,
 * and checks every entry path first. parseRollbackIndex requires every line to end in LF, the
 * exact format line first and the end line last. It reads each line between by its kind and
 * demands exactly one before line and one after line. Entry fields go through small checkers that
 * throw RollbackIndexError, and the path is always the rest of the line, so it may hold tabs.
 */
#include "rollback_index.h"

#include <charconv>

#include "release_version.h"

namespace zul {
namespace {

constexpr std::string_view kFormatLine = "ZulUpdate-Rollback\t1";
constexpr std::string_view kEndLine = "end";

// Exactly 64 lowercase hex digits, the hex form of a SHA-256 digest; uppercase is refused.
bool isDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The first `count` tab-separated fields and the rest of the line as the last one.
std::optional<std::vector<std::string_view>> fields(std::string_view line, size_t count) {
    // With count 2 and "12\tabc\tdir/a\tb" the parts are "12", "abc" and "dir/a\tb"; fewer than
    // count tabs gives nothing.
    std::vector<std::string_view> parts;
    for (size_t i = 0; i < count; ++i) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        parts.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    parts.push_back(line);
    return parts;
}

uint64_t parseSize(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An empty text, a sign or trailing characters, or a value beyond uint64_t is refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw RollbackIndexError("bad size: " + std::string(text));
    return value;
}

std::string checkedPath(std::string_view path) {
    if (!isRollbackPath(path)) throw RollbackIndexError("bad path: " + std::string(path));
    return std::string(path);
}

std::string checkedVersion(std::string_view text) {
    if (!parseReleaseVersion(text)) throw RollbackIndexError("bad version: " + std::string(text));
    return std::string(text);
}

RollbackEntry parseEntry(RollbackChange change, std::string_view rest) {
    RollbackEntry entry;
    entry.change = change;
    // A removed entry has no size or digest: the whole rest of the line is the path.
    if (change == RollbackChange::Removed) {
        entry.path = checkedPath(rest);
        return entry;
    }
    const auto parts = fields(rest, 2);
    if (!parts) throw RollbackIndexError("missing fields: " + std::string(rest));
    entry.newSize = parseSize((*parts)[0]);
    if (!isDigest((*parts)[1])) throw RollbackIndexError("bad digest: " + std::string((*parts)[1]));
    entry.newSha256 = std::string((*parts)[1]);
    entry.path = checkedPath((*parts)[2]);
    return entry;
}

}  // namespace

bool isRollbackPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    size_t start = 0;
    // start <= size lets the name after the last slash be checked, and each empty, "." or ".."
    // name fails, so "a//b" and "a/../b" are refused; start = end + 1 then passes the size and
    // ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        start = end + 1;
    }
    for (const char c : path)
        if (c == '\n' || c == '\r' || c == '\0') return false;
    return true;
}

std::string writeRollbackIndex(const RollbackIndex& index) {
    std::string text = std::string(kFormatLine) + "\n";
    // A missing versionBefore is written as "-", which the parser turns back into no value.
    text += "before\t" + index.versionBefore.value_or("-") + "\n";
    text += "after\t" + index.versionAfter + "\n";
    for (const RollbackEntry& entry : index.entries) {
        // One bad path throws, and no text is returned at all.
        if (!isRollbackPath(entry.path)) throw RollbackIndexError("bad path: " + entry.path);
        switch (entry.change) {
            case RollbackChange::Removed:
                text += "removed\t" + entry.path + "\n";
                break;
            case RollbackChange::Replaced:
            case RollbackChange::Added:
                // Added and replaced entries share one line shape: size, digest, then the path
                // last, so a tab inside the path survives.
                text += std::string(entry.change == RollbackChange::Added ? "added" : "replaced") +
                        "\t" + std::to_string(entry.newSize) + "\t" + entry.newSha256 + "\t" +
                        entry.path + "\n";
                break;
        }
    }
    return text + std::string(kEndLine) + "\n";
}

RollbackIndex parseRollbackIndex(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Every line, the last included, must end in LF, so text cut inside a line is caught here,
        // and text cut between lines is caught by the end check below.
        if (end == std::string_view::npos) throw RollbackIndexError("cut short");
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    // The whole format line is compared, so only format "1" exactly is read.
    if (lines.empty() || lines.front() != kFormatLine) throw RollbackIndexError("not an index");
    if (lines.back() != kEndLine) throw RollbackIndexError("cut short");
    RollbackIndex index;
    bool haveBefore = false;
    bool haveAfter = false;
    // Only the lines between the first and the last are read; an "end" line among them has no tab
    // and is refused as a bad line.
    for (size_t at = 1; at + 1 < lines.size(); ++at) {
        const std::string_view line = lines[at];
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) throw RollbackIndexError("bad line: " + std::string(line));
        const std::string_view kind = line.substr(0, tab);
        const std::string_view rest = line.substr(tab + 1);
        if (kind == "before" || kind == "after") {
            // The reference picks the flag for the line's kind, so one check refuses a repeat of
            // either line.
            bool& seen = kind == "before" ? haveBefore : haveAfter;
            if (seen) throw RollbackIndexError("repeated line: " + std::string(kind));
            seen = true;
            if (kind == "after")
                index.versionAfter = checkedVersion(rest);
            else if (rest != "-")
                index.versionBefore = checkedVersion(rest);
        } else if (kind == "replaced") {
            index.entries.push_back(parseEntry(RollbackChange::Replaced, rest));
        } else if (kind == "removed") {
            index.entries.push_back(parseEntry(RollbackChange::Removed, rest));
        } else if (kind == "added") {
            index.entries.push_back(parseEntry(RollbackChange::Added, rest));
        } else {
            throw RollbackIndexError("unknown line: " + std::string(kind));
        }
    }
    // An index may have no entries, but both version lines are required.
    if (!haveBefore || !haveAfter) throw RollbackIndexError("missing versions");
    return index;
}

}  // namespace zul
