/*
 * Reads and checks the updater's command line and writes the script that repeats it. readArguments
 * trims the first four arguments and reads the fourth through parseInteger. CheckVersionFormat
 * counts the fields that splitDelimited finds, with quotedField reading each quoted stretch.
 * rerunScript joins the words, each passed through shellQuote, into a /bin/sh script.
 */
#include "command_line.h"

#include "update_log.h"

namespace zul {

CommandLineArguments readArguments(const QStringList& arguments) {
    auto argument = [&](int index) {
        // An index past the list gives an empty text, so a missing argument reads as "".
        return index < arguments.size() ? trimControl(arguments.at(index)) : QString();
    };
    CommandLineArguments result;
    result.UpdateVersion = argument(0);
    result.RunProjectName = argument(1);
    result.SVersionFileName = argument(2);
    int type;
    // An empty or non-numeric fourth argument fails parseInteger and leaves -1; "$10" gives 16.
    result.UpdateType = parseInteger(argument(3), type) ? type : -1;
    return result;
}

namespace {

bool isSpaceOrControl(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// A field in double quotes; doubled quotes stand for one. `pos` ends after the closing quote.
QString quotedField(const QString& text, qsizetype& pos) {
    QString field;
    ++pos;
    while (pos < text.size()) {
        // A lone quote closes the field; with no closing quote, the field runs to the end of the
        // text.
        if (text.at(pos) == QLatin1Char('"')) {
            if (pos + 1 < text.size() && text.at(pos + 1) == QLatin1Char('"')) {
                field += QLatin1Char('"');
                pos += 2;
                continue;
            }
            ++pos;
            break;
        }
        field += text.at(pos++);
    }
    return field;
}

QStringList splitDelimited(QString text) {
    // The text ends at a NUL character, as a C string does.
    if (qsizetype nul = text.indexOf(QChar(0)); nul >= 0) text.truncate(nul);
    QStringList fields;
    qsizetype pos = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && isSpaceOrControl(text.at(pos))) ++pos;
    };
    skipBlanks();
    while (pos < text.size()) {
        if (text.at(pos) == QLatin1Char('"')) {
            fields << quotedField(text, pos);
        } else {
            qsizetype start = pos;
            // Any character above code 32 other than "." stays in the field, non-ASCII letters
            // included.
            while (pos < text.size() && text.at(pos).unicode() > 32 &&
                   text.at(pos) != QLatin1Char('.'))
                ++pos;
            fields << text.mid(start, pos - start);
        }
        skipBlanks();
        // Examples of four fields: "1.2.3.", "1..2.3" (the second dot starts an empty field) and
        // "1 2.3.4" (a blank ends a field just as a dot does).
        if (pos < text.size() && text.at(pos) == QLatin1Char('.')) {
            if (pos + 1 == text.size()) fields << QString();
            // Consumes the dot and every blank or control character after it.
            do {
                ++pos;
            } while (pos < text.size() && isSpaceOrControl(text.at(pos)));
        }
    }
    return fields;
}

}  // namespace

bool CheckVersionFormat(const QString& text) {
    if (text.isEmpty()) return false;
    return splitDelimited(text).size() == 4;
}

bool parseInteger(const QString& text, int& value) {
    QString digits = text;
    int base = 10;
    if (digits.startsWith(QLatin1Char('$'))) {
        base = 16;
        digits.remove(0, 1);
    } else if (digits.size() > 2 && digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    }
    // A blank after the prefix, or at the very start, is refused, so "$ 1" is not a number.
    if (digits.isEmpty() || digits.at(0).isSpace()) return false;
    bool ok = false;
    int parsed = digits.toInt(&ok, base);
    // On failure `value` keeps what it held before.
    if (ok) value = parsed;
    return ok;
}

std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // The quote closes the quoted stretch, adds an escaped quote and opens a new stretch: it's
        // becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string rerunScript(const std::vector<std::string>& commandLine) {
    std::string line;
    for (const std::string& word : commandLine) {
        if (!line.empty()) line += ' ';
        line += shellQuote(word);
    }
    return "#!/bin/sh\n" + line + "\n";
}

}  // namespace zul
