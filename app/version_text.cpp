/*
 * Checks the server's version text and makes short, single-line log excerpts of any text.
 */
#include "version_text.h"

#include <QStringList>

namespace zul {
namespace {

bool isVersionField(const QString& field) {
    // The cap of five digits keeps toInt in range before the 65535 check; leading zeros pass, as
    // in "00001".
    if (field.isEmpty() || field.size() > 5) return false;
    for (QChar c : field)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return field.toInt() <= 65535;
}

bool isBlankOrLineBreak(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\n');
}

}  // namespace

std::optional<QString> serverUpdaterVersion(const QString& text) {
    qsizetype first = 0, last = text.size();
    while (first < last && isBlankOrLineBreak(text[first])) ++first;
    while (last > first && isBlankOrLineBreak(text[last - 1])) --last;
    const QString version = text.mid(first, last - first);
    const QStringList fields = version.split(QLatin1Char('.'));
    // Only exactly three dots give four fields: "1.2.3" fails here, and "1..2.3" fails on its
    // empty field.
    if (fields.size() != 4) return std::nullopt;
    for (const QString& field : fields)
        if (!isVersionField(field)) return std::nullopt;
    return version;
}

QString printableExcerpt(const QString& text) {
    constexpr qsizetype kShown = 40;
    QString shown;
    for (QChar c : text.left(kShown)) {
        // A tab becomes "\x09" and DEL becomes "\x7f".
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (text.size() > kShown) shown += QStringLiteral("...");
    return shown;
}

}  // namespace zul
