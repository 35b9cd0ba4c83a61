/*
 * InstalledUpdater installs the built updater into a folder of the test's own and writes its
 * option file, its dialog answers and a caller script. It starts ZulUpdate through unshare and sh,
 * so the updater runs in a private mount namespace with its folder bind-mounted onto itself.
 * useChineseGbkLocale must come before start, which reads locale_ and localePath_. After starting,
 * a test waits for the exit, a log line or the caller's record; output gathers the process output,
 * the shown dialogs and the log for failure messages. Free functions probe for mount namespace
 * support and compare lists of lines.
 */
#include "updater_run.h"

#include <QThread>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "code_page.h"
#include "installation.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

// Runs the updater in its own mount namespace with the installation bind-mounted onto itself,
// together with the file systems a test has mounted inside it (a small one for a full disk).
// The folder ($0) and the updater's arguments arrive as printf escapes, so that bytes in any code
// page pass through the process's arguments, which are UTF-8 text on the way.
const char kNamespaceScript[] =
    "d=$(printf \"$0\") && mount --rbind \"$d\" \"$d\" && cd \"$d\" && "
    "for a; do set -- \"$@\" \"$(printf \"$a\")\"; shift; done && exec ./ZulUpdate \"$@\"";

// Every byte outside printable ASCII, the printf metacharacters and "-" (which could read as an
// option) as a \ooo escape.
std::string printfEscaped(const std::string& bytes) {
    std::string escaped;
    for (unsigned char c : bytes) {
        // Example: "a-b" becomes "a\055b", and byte 0xB8 becomes "\270"; kNamespaceScript turns
        // them back into bytes with printf.
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '%' && c != '-') {
            escaped += static_cast<char>(c);
        } else {
            // A backslash, three octal digits and the terminator take five bytes; an unsigned char
            // never needs more than three octal digits (377).
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            escaped += octal;
        }
    }
    return escaped;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        // Dropping the CR makes CRLF files split like LF ones. A last line without a newline is
        // still kept, and an empty text gives no lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// unshare's options for the updater's private mount namespace; they need root, or root of a user
// namespace (see requires_mount_namespace.cpp).
QStringList unshareOptions() {
    return {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private")};
}

template <typename Predicate>
bool poll(std::chrono::milliseconds limit, Predicate ready) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

InstalledUpdater::InstalledUpdater(std::string root, const std::string& folder)
    : root_(std::move(root)), dir_(root_ + folder + "/") {
    // Installed under an ASCII name first: cmake takes its prefix as UTF-8 text.
    installInto(root_ + "installing/");
    // std::filesystem takes the name as raw bytes here, so folder may hold code page 936 bytes
    // that cmake could not take.
    std::filesystem::rename(root_ + "installing", root_ + folder);
    // The caller records its arguments, then a last line, so that a reader sees it whole.
    writeFile(caller(), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >'" + root_ +
                            "caller.part'\nmv '" + root_ + "caller.part' '" + root_ +
                            "caller.args'\n");
    // Without perm_options this replaces the mode, leaving the script readable, writable and
    // executable by its owner only.
    std::filesystem::permissions(caller(), std::filesystem::perms::owner_all);
    // An empty answers file exists from the start, so the file named by ZULUPDATE_DIALOG_SCRIPT is
    // always there.
    setAnswers({});
}

InstalledUpdater::~InstalledUpdater() {
    if (running()) kill();
}

void InstalledUpdater::writeOptions(const std::map<std::string, std::string>& keys) const {
    std::string text = "[Option]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    writeFile(dir_ + "ZulUpdate.Ini", text);
}

void InstalledUpdater::setAnswers(const std::vector<std::string>& answers) const {
    std::string text;
    for (const std::string& answer : answers) text += answer + "\n";
    writeFile(root_ + "answers", text);
}

std::string InstalledUpdater::shownDialogs() const {
    return std::filesystem::exists(root_ + "answers.shown") ? readFile(root_ + "answers.shown")
                                                            : "";
}

std::string InstalledUpdater::flywayPath() const {
    // The folder name is encoded in logCodePage_: UTF-8 bytes by default, GBK bytes after
    // useChineseGbkLocale.
    return dir_ + CodePage(logCodePage_).encode(u"斐络更新/");
}

void InstalledUpdater::useChineseGbkLocale() {
    localePath_ = root_ + "locale";
    std::filesystem::create_directories(localePath_);
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::MergedChannels);
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("zh_CN"), QStringLiteral("-f"),
                     QStringLiteral("GBK"), QString::fromStdString(localePath_ + "/zh_CN.GBK")});
    // A timeout or a nonzero exit both throw, with localedef's merged output in the message.
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        throw std::runtime_error("localedef zh_CN.GBK failed: " +
                                 localedef.readAll().toStdString());
    locale_ = "zh_CN.GBK";
    logCodePage_ = "CP936";
}

void InstalledUpdater::start(const QStringList& arguments) {
    std::vector<std::string> bytes;
    // toStdString gives UTF-8, so bytes in another code page can only be passed through
    // startWithBytes.
    for (const QString& argument : arguments) bytes.push_back(argument.toStdString());
    startWithBytes(bytes);
}

void InstalledUpdater::startWithBytes(const std::vector<std::string>& arguments) {
    // A fresh QProcess for each run, so exitCode and output refer to this run only.
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = updaterEnvironment(root_);
    // LC_ALL overrides any locale variable that updaterEnvironment sets.
    environment.insert(QStringLiteral("LC_ALL"), QString::fromStdString(locale_));
    if (!localePath_.empty())
        environment.insert(QStringLiteral("LOCPATH"), QString::fromStdString(localePath_));
    // A busy or unreachable server is given seconds, not the ten minutes of a real run.
    environment.insert(QStringLiteral("ZULUPDATE_NETWORK_PATIENCE_MS"), QStringLiteral("3000"));
    environment.insert(QStringLiteral("ZULUPDATE_DIALOG_SCRIPT"),
                       QString::fromStdString(root_ + "answers"));
    process_->setProcessEnvironment(environment);
    process_->setWorkingDirectory(QString::fromStdString(root_));
    QStringList unshareArguments = unshareOptions();
    // With sh -c, the argument after the script becomes $0 (the escaped folder), and the escaped
    // updater arguments follow as $1 onwards.
    unshareArguments << QStringLiteral("sh") << QStringLiteral("-c")
                     << QString::fromLatin1(kNamespaceScript)
                     << QString::fromStdString(printfEscaped(dir_));
    for (const std::string& argument : arguments)
        unshareArguments << QString::fromStdString(printfEscaped(argument));
    process_->start(QStringLiteral("unshare"), unshareArguments);
    if (!process_->waitForStarted(10000)) throw std::runtime_error("cannot start unshare");
}

bool InstalledUpdater::waitForExit(std::chrono::milliseconds limit) {
    // Qt's waitForFinished also returns false when the process had already finished before the
    // call.
    return process_ && process_->waitForFinished(static_cast<int>(limit.count()));
}

int InstalledUpdater::exitCode() const {
    // -1 when no run has been started.
    return process_ ? process_->exitCode() : -1;
}

bool InstalledUpdater::running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

qint64 InstalledUpdater::pid() const {
    return process_ ? process_->processId() : 0;
}

void InstalledUpdater::kill() {
    if (!process_) return;
    process_->kill();
    // Waits up to 10 s for the killed process to end, so running() turns false.
    process_->waitForFinished(10000);
}

std::string InstalledUpdater::output() {
    // readAll consumes the buffered output, so a second call shows only what came after the first.
    std::string text = process_ ? process_->readAll().toStdString() : std::string();
    text += "message boxes:\n" + shownDialogs() + "log:\n";
    for (const std::string& line : logTexts()) text += "  | " + line + "\n";
    return text;
}

std::vector<std::string> InstalledUpdater::logTexts() const {
    std::vector<std::string> texts;
    const std::string folder = dir_ + "Update";
    // A missing Update folder means no log lines yet.
    if (!std::filesystem::is_directory(folder)) return texts;
    std::vector<std::string> logs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".Log") logs.push_back(entry.path().string());
    std::sort(logs.begin(), logs.end());  // a run across midnight: yesterday's file first
    for (const std::string& log : logs) {
        const std::string text =
            QString::fromStdU16String(CodePage(logCodePage_).decode(readFile(log))).toStdString();
        for (const std::string& line : splitLines(text)) {
            // The first two spaces end the time stamp: "12:00:01  started" gives "started". A line
            // without them is kept whole.
            const size_t at = line.find("  ");
            texts.push_back(at == std::string::npos ? line : line.substr(at + 2));
        }
    }
    return texts;
}

bool InstalledUpdater::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    // Every 50 ms poll rereads and decodes all log files.
    return poll(limit, [&] {
        for (const std::string& line : logTexts())
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

std::string InstalledUpdater::callerArguments() const {
    return std::filesystem::exists(root_ + "caller.args") ? readFile(root_ + "caller.args") : "";
}

bool InstalledUpdater::waitForCaller(std::chrono::milliseconds limit) const {
    // caller.args appears only through the script's mv, so once it exists it holds every argument.
    return poll(limit, [&] { return std::filesystem::exists(root_ + "caller.args"); });
}

std::string mountNamespaceUnavailable(const std::string& folder) {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments = unshareOptions();
    arguments << QStringLiteral("sh") << QStringLiteral("-c")
              << QStringLiteral("mount --bind \"$0\" \"$0\"") << QString::fromStdString(folder);
    // The text is only for messages, with the arguments joined unquoted.
    const std::string command = "unshare " + arguments.join(QLatin1Char(' ')).toStdString();
    probe.start(QStringLiteral("unshare"), arguments);
    if (!probe.waitForStarted(10000)) return command + ": cannot start unshare";
    if (!probe.waitForFinished(10000)) {
        probe.kill();
        probe.waitForFinished(5000);
        return command + ": did not end within 10 s";
    }
    // A crash, a signal or a nonzero exit yields the command and its trimmed output.
    if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) return {};
    return command + " failed: " + probe.readAll().trimmed().toStdString();
}

::testing::AssertionResult linesInOrder(const std::vector<std::string>& lines,
                                        const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& text : expected) {
        while (at < lines.size() && lines[at] != text) ++at;
        if (at == lines.size()) {
            std::string shown;
            for (const std::string& line : lines) shown += "  | " + line + "\n";
            return ::testing::AssertionFailure() << "\"" << text << "\" not found in order in:\n"
                                                 << shown;
        }
        // Stepping past the match keeps one line from counting for two equal expected texts.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

size_t countLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

}  // namespace zul::test
