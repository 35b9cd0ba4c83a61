#include "migration_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "openssl_des.h"
#include "qt_application.h"

namespace zul::test {
namespace {

// Widens each byte into one UTF-16 unit, so it fits only ASCII text such as the temporary folder's
// path.
std::u16string text(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Splits at newlines and drops any text after the last one, so "a\nb" gives only "a".
std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(bytes.substr(start, end - start));
    return lines;
}

}  // namespace

// Members start in declaration order, so temp exists before its dir() is read. The log and
// failLogLinesStartingWith also exist before migration receives the callback that uses them.
MigrationFixture::MigrationFixture(CodePage page)
    : codePage(std::move(page)),
      updaterDirectory(text(temp.dir()) + u"server $HOME 'dir'/"),
      toolFolder(text(temp.dir()) + u"斐络 更新 $x/"),
      iniPath(updaterDirectory + u"ZulUpdateDataBase.Ini"),
      migration(
          updaterDirectory, iniPath, codePage,
          [this](const std::u16string& line) {
              if (!failLogLinesStartingWith.empty() && line.starts_with(failLogLinesStartingWith))
                  throw std::runtime_error("log file locked");
              log.push_back(line);
          },
          temp.dir()) {
    ensureQtApplication();
    std::filesystem::create_directories(bytesOf(updaterDirectory));
    std::filesystem::create_directories(bytesOf(toolFolder + u"flyway"));
}

void MigrationFixture::writeDatabaseSettings(
    const std::vector<std::pair<std::u16string, std::u16string>>& keys) {
    std::u16string ini = u"[DBSet]\r\n";
    for (const auto& [name, value] : keys) ini += name + u"=" + value + u"\r\n";
    // The whole file is rewritten on each call, so keys left out fall back to their defaults.
    writeFile(bytesOf(iniPath), codePage.encode(ini));
}

// ${FLYWAY_PASSWORD+set} yields "set" whenever the variable exists, even when empty, so
// passwordVariableWasSet can tell empty from missing. Mode 0700 keeps the script owner-only.
void MigrationFixture::installStandIn(const std::string& answer) {
    const std::string script = bytesOf(toolFolder + u"flyway/flyway");
    writeFile(script,
              "#!/bin/sh\n"
              "records=\"$(dirname \"$0\")\"\n"
              "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > \"$records/args\"\n"
              "printf '%s' \"$FLYWAY_PASSWORD\" > \"$records/password\"\n"
              "printf '%s' \"${FLYWAY_PASSWORD+set}\" > \"$records/password-set\"\n" +
                  answer + "\n");
    ::chmod(script.c_str(), 0700);
}

bool MigrationFixture::buildAndRun() {
    return migration.RunCommand(migration.BuildFlywayCommand(toolFolder));
}

std::vector<std::string> MigrationFixture::recordedArguments() const {
    return linesOf(readFile(bytesOf(toolFolder + u"flyway/args")));
}

std::string MigrationFixture::recordedPassword() const {
    return readFile(bytesOf(toolFolder + u"flyway/password"));
}

bool MigrationFixture::passwordVariableWasSet() const {
    return readFile(bytesOf(toolFolder + u"flyway/password-set")) == "set";
}

bool MigrationFixture::standInRan() const {
    return std::filesystem::exists(bytesOf(toolFolder + u"flyway/args"));
}

std::u16string storedPassword(const std::string& passwordBytes, const std::string& key) {
    std::string plain = passwordBytes;
    // Zero-pads to whole 8-byte blocks, so 11 bytes become 16. The key is cut or zero-padded to 8
    // bytes, so quill gains three zero bytes.
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    std::string keyBlock = key.substr(0, 8);
    keyBlock.resize(8, '\0');
    return text(toHex(opensslDesEcbEncipher(keyBlock, plain)));
}

}  // namespace zul::test
