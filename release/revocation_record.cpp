/*
 * Reads and writes the revocation record text. writeRevocationRecord emits the format line with
 * number 1 and then the path, replacement and serial lines in that order. parseRevocationRecord
 * splits the text into lines, checks the format line and collects the known fields into a map,
 * then checks path, replacement and serial in turn. Any fault throws RevocationRecordError, so a
 * returned record has a path of one version folder and one name, a replacement that is a version
 * other than the revoked one, and a serial from 1.
 */
#include "revocation_record.h"

#include <charconv>
#include <map>
#include <vector>

#include "release_record.h"
#include "release_version.h"

namespace zul {
namespace {

constexpr std::string_view kFormat = "ZulUpdate-Revocation";

// Splits on LF and drops one trailing CR per line, so CRLF text reads the same; a final LF adds no
// empty line, but empty lines inside the text are kept.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string writeRevocationRecord(const RevocationRecord& record) {
    return std::string(kFormat) + "\t1\npath\t" + record.path + "\nreplacement\t" +
           record.replacement + "\nserial\t" + std::to_string(record.serial) + "\n";
}

RevocationRecord parseRevocationRecord(std::string_view text) {
    const std::vector<std::string_view> lines = linesOf(text);
    if (lines.empty()) throw RevocationRecordError("empty");
    const std::string_view head = lines.front();
    if (!head.starts_with(std::string(kFormat) + "\t"))
        throw RevocationRecordError("not a revocation");
    const std::string_view format = head.substr(kFormat.size() + 1);
    // Accepts "1" and any "1.<minor>", so a later format with the same first digit is still read;
    // "10" or "2" is refused.
    if (format != "1" && !format.starts_with("1."))
        throw RevocationRecordError("another format: " + std::string(format));
    std::map<std::string, std::string, std::less<>> fields;
    for (size_t at = 1; at < lines.size(); ++at) {
        const size_t tab = lines[at].find('\t');
        // Lines without a tab, and kinds other than the three known ones, are skipped rather than
        // refused.
        if (tab == std::string_view::npos) continue;
        const std::string_view kind = lines[at].substr(0, tab);
        if (kind != "path" && kind != "replacement" && kind != "serial") continue;
        // emplace fails on a second line of the same kind, which makes a repeat an error instead
        // of a silent overwrite.
        if (!fields.emplace(std::string(kind), std::string(lines[at].substr(tab + 1))).second)
            throw RevocationRecordError("repeated line: " + std::string(kind));
    }
    for (const char* kind : {"path", "replacement", "serial"})
        if (!fields.count(kind)) throw RevocationRecordError(std::string("no ") + kind + " line");
    RevocationRecord record;
    record.path = fields["path"];
    record.replacement = fields["replacement"];
    const size_t slash = record.path.find('/');
    if (!isTreePath(record.path) || slash == std::string::npos ||
        record.path.find('/', slash + 1) != std::string::npos ||
        !parseReleaseVersion(record.version()))
        throw RevocationRecordError("not a package path: " + record.path);
    if (!parseReleaseVersion(record.replacement))
        throw RevocationRecordError("replacement is no version: " + record.replacement);
    if (record.replacement == record.version())
        throw RevocationRecordError("replacement is the revoked version");
    const std::string& serial = fields["serial"];
    const auto [end, error] =
        std::from_chars(serial.data(), serial.data() + serial.size(), record.serial);
    // The whole text must be consumed, so "3x" is refused; a value beyond uint64_t gives an error
    // from from_chars, and 0 is refused too.
    if (serial.empty() || error != std::errc() || end != serial.data() + serial.size() ||
        record.serial == 0)
        throw RevocationRecordError("bad serial: " + serial);
    return record;
}

}  // namespace zul
