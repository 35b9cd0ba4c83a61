#pragma once
// Builds the main window offscreen in a temporary installation folder, with recorded message
// boxes, a recorded termination and a recorded start of the caller, a process table of the test's
// own (no process runs until the test says so) and recorded pauses instead of sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "main_window.h"
#include "qt_application.h"
#include "recording_message_boxes.h"
#include "scripted_process_table.h"
#include "temp_dir.h"

namespace zul::test {

inline RegionalSettings chineseRegionalSettings() {
    RegionalSettings settings;
    settings.shortDateFormat = QStringLiteral("yyyy/M/d");
    settings.longTimeFormat = QStringLiteral("H:mm:ss");
    return settings;
}

class WindowTest : public ::testing::Test {
protected:
    TempDir dir;
    RecordingMessageBoxes boxes;
    int terminations = 0;
    std::vector<std::pair<std::string, std::string>> started;
    std::string callerFailure;  // not empty: the caller cannot be started, for this reason
    std::shared_ptr<ScriptedProcessTable> processes = std::make_shared<ScriptedProcessTable>();
    std::vector<std::chrono::milliseconds> pauses;

    std::string updaterDir() const { return dir.file("app") + "/"; }
    std::string cwd() const { return dir.file("cwd") + "/"; }
    std::string iniPath() const { return updaterDir() + "ZulUpdate.Ini"; }

    void SetUp() override {
        ensureQtApplication();
        std::filesystem::create_directories(updaterDir());
        std::filesystem::create_directories(cwd());
        std::filesystem::create_directories(dir.file("private"));
    }

    AppContext context(const QStringList& arguments) {
        AppContext c;
        c.executablePath = std::string(ZUL_BUILD_DIR) + "/app/ZulUpdate";
        c.updaterDirectory = updaterDir();
        c.flywayPath = dir.file("root") + "/" + CodePage("CP936").encode(u"斐络更新/");
        c.toolMountPoint = dir.file("root");
        c.arguments = arguments;
        c.commandLine = {"/opt/zul/ZulUpdate"};
        for (const QString& a : arguments)
            c.commandLine.push_back(CodePage("CP936").encode(a.toStdU16String()));
        c.currentDirectory = cwd();
        c.codePage = CodePage("CP936");
        c.regional = chineseRegionalSettings();
        c.boxes = &boxes;
        c.processes = processes;
        c.pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
        c.terminateApplication = [this] { ++terminations; };
        c.openDetached = [this](const std::string& p, const std::string& a, std::string& why) {
            started.emplace_back(p, a);
            why = callerFailure;
            return callerFailure.empty();
        };
        c.privateFolder = [this] { return dir.file("private"); };
        // A busy or unreachable server is given seconds, not the ten minutes of a real run.
        c.downloaderTuning.firstRetryDelay = std::chrono::milliseconds(50);
        c.downloaderTuning.noProgressLimit = std::chrono::milliseconds(1500);
        c.textRequest.retry.firstDelay = std::chrono::milliseconds(50);
        c.textRequest.patience = std::chrono::milliseconds(1000);
        return c;
    }

    std::unique_ptr<TfrmMain> start(const QStringList& arguments) {
        return std::make_unique<TfrmMain>(context(arguments));
    }

    // The memo's lines without their time stamps.
    static QStringList memoTexts(const TfrmMain& window) {
        QStringList texts;
        for (const QString& line : window.mmoMain->toPlainText().split(QLatin1Char('\n'))) {
            qsizetype at = line.indexOf(QStringLiteral("  "));
            if (at >= 0) texts << line.mid(at + 2);
        }
        return texts;
    }
};

}  // namespace zul::test
