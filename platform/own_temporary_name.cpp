/*
 * Makes and recognises the names of this program's temporary files, and clears stale whole-file
 * ones from a folder. A name joins a kind word, a random part, and a check computed over the word,
 * the random part and the final name. Parsing recomputes that check and accepts a name only when
 * it matches exactly in lower-case hex. removeStaleWholeFileTemporaries relies on the parser alone
 * to decide what it may delete, so only names that pass the check are ever removed.
 */
#include "own_temporary_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

namespace zul {
namespace {

constexpr std::string_view kPrefix = ".zul-";
constexpr size_t kRandomDigits = 8;
// The tag is the random digits followed by the 8 check digits.
constexpr size_t kTagDigits = 16;
constexpr size_t kNameLimit = kOwnTemporaryNameLimit;

struct KindWord {
    TemporaryKind kind;
    std::string_view word;
};
// The same table maps each kind both ways: wordOf uses it to build names, and the parse loop uses
// it to read them.
constexpr std::array<KindWord, 4> kKinds = {{{TemporaryKind::Unpacked, "new"},
                                             {TemporaryKind::MovedAside, "old"},
                                             {TemporaryKind::Plan, "plan"},
                                             {TemporaryKind::WholeFile, "file"}}};

std::string_view wordOf(TemporaryKind kind) {
    for (const KindWord& entry : kKinds)
        if (entry.kind == kind) return entry.word;
    // A kind missing from the table gives an empty word.
    return {};
}

// FNV-1a over the kind, the random part and the name.
uint32_t checkOf(std::string_view word, std::string_view random, std::string_view name) {
    uint32_t hash = 2166136261u;
    // A fixed leading word and then each part are hashed in order, with no separators between
    // them.
    for (std::string_view part : {std::string_view("zulupdate"), word, random, name})
        for (unsigned char c : part) hash = (hash ^ c) * 16777619u;
    return hash;
}

std::string hex8(uint32_t value) {
    char text[9];
    // A 32-bit value always prints as exactly eight digits, and the 9-byte buffer leaves room for
    // the terminator.
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string randomHex() {
    // One engine per thread, seeded once on first use, so threads never share its state.
    static thread_local std::mt19937 random{std::random_device{}()};
    return hex8(static_cast<uint32_t>(random()));
}

// Only lower-case digits pass, as hex8 writes them, so a tag in upper case is never taken for
// ours.
bool isLowerHex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string ownTemporaryName(TemporaryKind kind, const std::string& finalName,
                             const std::string& random) {
    const std::string_view word = wordOf(kind);
    // The check covers the cut name, the same bytes the parser later reads back; a 250-byte name
    // keeps its first 200.
    const std::string name = finalName.substr(0, kNameLimit);
    // Example: kind Plan, random "0000abcd" and name "a.ini" give ".zul-plan-0000abcd", then eight
    // check digits, "-" and "a.ini".
    return std::string(kPrefix) + std::string(word) + "-" + random +
           hex8(checkOf(word, random, name)) + "-" + name;
}

std::string ownTemporaryName(TemporaryKind kind, const std::string& finalName) {
    return ownTemporaryName(kind, finalName, randomHex());
}

std::optional<OwnTemporary> parseOwnTemporaryName(const std::string& fileName) {
    std::string_view rest(fileName);
    if (!rest.starts_with(kPrefix)) return std::nullopt;
    rest.remove_prefix(kPrefix.size());
    for (const KindWord& entry : kKinds) {
        const size_t word = entry.word.size();
        // For the word "new", the rest must be at least 21 bytes long, with dashes at 3 and 20;
        // the name starts at 21.
        if (!rest.starts_with(entry.word) || rest.size() < word + kTagDigits + 2 ||
            rest[word] != '-' || rest[word + 1 + kTagDigits] != '-')
            continue;
        const std::string_view tag = rest.substr(word + 1, kTagDigits);
        const std::string_view name = rest.substr(word + kTagDigits + 2);
        // A name longer than the cut could not have come from ownTemporaryName.
        if (!isLowerHex(tag) || name.size() > kNameLimit) continue;
        const std::string_view random = tag.substr(0, kRandomDigits);
        // On a mismatch the loop goes on to the next kind instead of giving up.
        if (tag.substr(kRandomDigits) == hex8(checkOf(entry.word, random, name)))
            return OwnTemporary{entry.kind, std::string(name)};
    }
    return std::nullopt;
}

std::optional<TemporaryKind> ownTemporaryKind(const std::string& fileName) {
    const std::optional<OwnTemporary> parsed = parseOwnTemporaryName(fileName);
    if (!parsed) return std::nullopt;
    return parsed->kind;
}

int removeStaleWholeFileTemporaries(const std::string& folder, const std::string& onlyFor) {
    // An empty folder means the current one; a folder that cannot be opened removes nothing.
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!listing) return 0;
    // Names are gathered first and removed only after the listing is read, so the folder does not
    // change while it is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<OwnTemporary> parsed = parseOwnTemporaryName(entry->d_name);
        // onlyFor is cut as stored names are, so a long final name still matches its own
        // temporaries.
        if (parsed && parsed->kind == TemporaryKind::WholeFile &&
            (onlyFor.empty() || parsed->finalName == onlyFor.substr(0, kNameLimit)))
            stale.emplace_back(entry->d_name);
    }
    const int fd = ::dirfd(listing);
    int removed = 0;
    for (const std::string& name : stale)
        if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
    ::closedir(listing);
    return removed;
}

}  // namespace zul
