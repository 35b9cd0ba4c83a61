#pragma once
// The command-line contract of the updater: trimming of the arguments, the version format test,
// the small-version type, and the re-run script that repeats a start.
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace zul {

struct CommandLineArguments {
    QString UpdateVersion;     // argument 1
    QString RunProjectName;    // argument 2
    QString SVersionFileName;  // argument 3
    int UpdateType = -1;       // argument 4; -1 when absent or not a number
};

// Arguments 1 to 4, each trimmed of leading and trailing blanks and control characters;
// further arguments are ignored.
CommandLineArguments readArguments(const QStringList& arguments);

// True when the text splits into exactly four fields at "." by the delimited-text rule: fields end
// at "."; blanks and control characters outside double quotes also end a field and are dropped; a
// stretch in double quotes is one field; a "." at the very end adds an empty field.
bool CheckVersionFormat(const QString& text);

// The whole text as a decimal integer (optional sign, or "$"/"0x" hexadecimal), or nothing.
bool parseInteger(const QString& text, int& value);

// A word quoted for /bin/sh: single quotes, with ' written as '\''.
std::string shellQuote(const std::string& word);

// The re-run script: "#!/bin/sh" and the command line, every word quoted, each line ending in LF.
std::string rerunScript(const std::vector<std::string>& commandLine);

}  // namespace zul
