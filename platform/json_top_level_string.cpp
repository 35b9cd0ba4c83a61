/*
 * Scans JSON with one cursor to find a key's text value in the top-level object, without building
 * a tree. topLevelString walks the object's members in order, reading each name and, for the
 * wanted key, its string. Every other value is stepped over by skipValue and skipContainer, which
 * recurse with a depth count. The scan still runs to the closing brace, so malformed text after
 * the key yields nothing.
 */
#include "json_top_level_string.h"

namespace zul {
namespace {

// Containers nested deeper than this below a top-level member make the whole read fail instead of
// recursing further.
constexpr int kMaxJsonDepth = 32;

class JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    std::optional<std::string> topLevelString(std::string_view key) {
        skipBlanks();
        if (!consume('{')) return std::nullopt;
        std::optional<std::string> found;
        skipBlanks();
        // An empty object has no key to find.
        if (consume('}')) return std::nullopt;
        for (;;) {
            std::string name;
            skipBlanks();
            if (!readString(name)) return std::nullopt;
            skipBlanks();
            if (!consume(':')) return std::nullopt;
            skipBlanks();
            // A matching key whose value is not a text is skipped like any other, so a later text
            // value of the same key can still be found.
            if (name == key && peek() == '"') {
                std::string value;
                if (!readString(value)) return std::nullopt;
                // A repeated key keeps its first text value, yet the rest of the object is still
                // parsed.
                if (!found) found = std::move(value);
            } else if (!skipValue(0)) {
                return std::nullopt;
            }
            skipBlanks();
            if (consume('}')) return found;
            if (!consume(',')) return std::nullopt;
        }
    }

private:
    // Past the end peek gives '\0', so callers can compare without their own bounds check.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool consume(char c) {
        if (peek() != c || pos_ >= text_.size()) return false;
        ++pos_;
        return true;
    }
    void skipBlanks() {
        while (pos_ < text_.size() && std::string_view(" \t\r\n").find(text_[pos_]) != npos) ++pos_;
    }

    // Escapes other than the plain ones only need to be stepped over: a version is ASCII.
    bool readString(std::string& out) {
        if (!consume('"')) return false;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash at the very end leaves the string open and fails.
            if (pos_ >= text_.size()) return false;
            char escaped = text_[pos_++];
            if (escaped == 'u') {
                if (pos_ + 4 > text_.size()) return false;
                pos_ += 4;
                out.push_back('?');
            } else {
                out.push_back(escaped);
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool skipValue(int depth) {
        if (depth > kMaxJsonDepth) return false;
        char c = peek();
        if (c == '"') {
            std::string ignored;
            return readString(ignored);
        }
        if (c == '{' || c == '[') return skipContainer(c == '{' ? '}' : ']', depth);
        size_t start = pos_;
        // Numbers, true, false and null are not checked, only stepped over up to the next
        // delimiter or blank; an empty run fails, as with a value missing after ':'.
        while (pos_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[pos_]) == npos)
            ++pos_;
        return pos_ > start;
    }

    bool skipContainer(char close, int depth) {
        ++pos_;
        skipBlanks();
        // Example: "[]" or "{}" closes at once.
        if (consume(close)) return true;
        for (;;) {
            skipBlanks();
            // Object members need a name and ':' before each value; array items do not.
            if (close == '}') {
                std::string ignored;
                if (!readString(ignored)) return false;
                skipBlanks();
                if (!consume(':')) return false;
                skipBlanks();
            }
            if (!skipValue(depth + 1)) return false;
            skipBlanks();
            if (consume(close)) return true;
            if (!consume(',')) return false;
        }
    }

    static constexpr size_t npos = std::string_view::npos;
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> topLevelJsonString(std::string_view json, std::string_view key) {
    return JsonScanner(json).topLevelString(key);
}

}  // namespace zul
