#pragma once
// The reading the small records of the tree share (a release record, a rollout record): a format
// line "<header>\t<format>" whose format's first number is 1, then lines "<kind>\t<value>" of
// which only the known kinds count, each once at most, so that a later format may add lines of
// other kinds. A '\r' before a line's end is dropped; a value ends at the next tab.
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// The fields of a line split at its tabs.
std::vector<std::string_view> splitRecordFields(std::string_view line);

// Calls `take(kind, value)` for each line of a `known` kind, in order, and checks that each
// `required` kind came. Throws `Error`: "<notThisRecord>" for a text without the format line,
// "unknown record format", "no value: <kind>", "twice: <kind>", "no <kind>"; `take` throws its
// own for a value it does not read.
template <class Error, class Take>
void readRecordLines(std::string_view text, std::string_view header,
                     const std::string& notThisRecord,
                     std::initializer_list<std::string_view> known,
                     std::initializer_list<std::string_view> required, Take take) {
    std::set<std::string_view> seen;
    bool first = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> fields = splitRecordFields(line);
        if (first) {
            if (fields.size() < 2 || fields[0] != header) throw Error(notThisRecord);
            if (fields[1].substr(0, fields[1].find('.')) != "1")
                throw Error("unknown record format");
            first = false;
            continue;
        }
        const std::string_view kind = fields[0];
        bool isKnown = false;
        for (const std::string_view candidate : known) isKnown = isKnown || candidate == kind;
        if (!isKnown) continue;
        if (fields.size() < 2) throw Error("no value: " + std::string(kind));
        if (!seen.insert(kind).second) throw Error("twice: " + std::string(kind));
        take(kind, fields[1]);
    }
    if (first) throw Error(notThisRecord);
    for (const std::string_view kind : required)
        if (!seen.contains(kind)) throw Error("no " + std::string(kind));
}

}  // namespace zul
