#pragma once
// The updater version text the server names ("zulupdate/zulupdateversion.txt"). It goes into a
// URL, so only four decimal fields are taken, as GetFileVersionStr writes a version; blanks and
// line breaks around it (what editors write) are dropped first.
#include <QString>
#include <optional>

namespace zul {

// The version the text names: trimmed of blanks and line breaks, then exactly four fields of 1 to
// 5 decimal digits, each at most 65535, joined by "."; nothing for any other text.
std::optional<QString> serverUpdaterVersion(const QString& text);

// At most the first 40 characters of a text for a log line, control characters written as
// \xNN, so that the line stays one readable line whatever the server sent.
QString printableExcerpt(const QString& text);

}  // namespace zul
