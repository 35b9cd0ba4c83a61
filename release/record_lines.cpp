/*
 * Splits a line at every tab into views into that line, so n tabs give n+1 fields: "a\t" gives "a"
 * and an empty field, and an empty line gives one empty field.
 */
#include "record_lines.h"

namespace zul {

std::vector<std::string_view> splitRecordFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

}  // namespace zul
