#include "main_window.h"

#include <cstdio>

#include "command_line.h"
#include "database_defaults.h"
#include "file_version.h"
#include "flyway_migration.h"
#include "installed_version.h"
#include "main_window_helpers.h"
#include "multipart_http_downloader.h"
#include "option_defaults.h"
#include "own_temporary_name.h"
#include "rar_archive.h"
#include "whole_file.h"

namespace zul {
namespace {

// Leftovers of a run killed while it wrote one of its files whole: configuration files and the
// small-version record beside the updater, state files in the Update folders, the re-run script
// in the current folder, RunSQL.bat in the tool folder. The single-instance lock is held when
// the window is made, so no other run is writing any of them now.
void removeStaleTemporaries(const AppContext& context, const std::string& flywayPath) {
    const std::string& dir = context.updaterDirectory;
    std::vector<std::string> folders = {dir, dir + "Update/"};
    if (!flywayPath.empty()) folders.insert(folders.end(), {flywayPath, flywayPath + "Update/"});
    for (const std::string& folder : folders) removeStaleWholeFileTemporaries(folder);
    removeStaleWholeFileTemporaries(context.currentDirectory,
                                    context.codePage.encode(u"重新运行上次更新.cmd"));
}

}  // namespace

TfrmMain::TfrmMain(AppContext context, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      log_(context_.updaterDirectory, context_.codePage, context_.regional, context_.clock) {
    buildControls();
    createUnattendedEnd();
    createDownloader();
    createArchiveComponent();
    connectHandlers();
    centreOnScreen();
    if (autoRun_.active) lastRecord_ = statusStore().read();
    try {
        installedAtStart_ = readInstalledVersion(installedVersionFile());
    } catch (const std::exception&) {
        // An unreadable record tells the run report nothing; the release checks read it again.
    }
    guarded([this] { FormCreate(); });
    checkAutomaticRunEnded();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::connectHandlers() {
    connect(cbIfResume, &QCheckBox::toggled, this,
            [this] { guarded([this] { cbIfResumeClick(); }); });
    connect(cbNeedCommit, &QCheckBox::toggled, this,
            [this] { guarded([this] { cbNeedCommitClick(); }); });
    sePartCount->onChange = [this] { guarded([this] { sePartCountChange(); }); };
    connect(tmrAutoRun, &QTimer::timeout, this, [this] {
        ++autoRun_.stepDepth;
        guarded([this] { tmrAutoRunTimer(); });
        --autoRun_.stepDepth;
        checkAutomaticRunEnded();
    });
    connectRunHandlers();
}

void TfrmMain::guarded(const std::function<void()>& handler) {
    struct InHandler {
        int& depth;
        explicit InHandler(int& d) : depth(++d) {}
        ~InHandler() { --depth; }
    } inHandler(handlerDepth_);
    try {
        handler();
    } catch (const std::exception& error) {
        if (handlerErrorSink_) {
            *handlerErrorSink_ = std::current_exception();
            return;
        }
        noteFailure(RunResult::LocalFiles, fromPath(error.what()));
        if (context_.boxes)
            // Error texts name files by their bytes, which are text in the ANSI code page.
            context_.boxes->showError(u16(context_.applicationTitle),
                                      context_.codePage.decode(error.what()));
    }
}

void TfrmMain::loadSetting(const std::function<void()>& setControl) {
    std::exception_ptr error;
    handlerErrorSink_ = &error;
    try {
        setControl();
    } catch (...) {
        handlerErrorSink_ = nullptr;
        throw;
    }
    handlerErrorSink_ = nullptr;
    if (error) std::rethrow_exception(error);
}

void TfrmMain::terminate() {
    terminated_ = true;
    if (context_.terminateApplication) context_.terminateApplication();
}

ProfileFile TfrmMain::optionFile() const {
    return ProfileFile(IniFileName, context_.codePage);
}

// ---------------------------------------------------------------- start-up

void TfrmMain::FormCreate() {
    IsUpdateSelf = false;
    IsDownFlyway = false;
    FlywayPath = context_.flywayPath;
    IniFileName = context_.updaterDirectory + "ZulUpdate.Ini";
    DBIniFileName = context_.updaterDirectory + "ZulUpdateDataBase.Ini";
    removeStaleTemporaries(context_, FlywayPath);
    finishInterruptedRuns();
    InitIniFile();
    if (context_.arguments.isEmpty()) {
        rejectCommandLine(u"更新程序只能命令行调用,无法直接运行");
        return;
    }
    if (context_.arguments.front() == QLatin1String("--rollback")) {
        rollbackByHand();
        return;
    }
    CommandLineArguments arguments = readArguments(context_.arguments);
    UpdateVersion = arguments.UpdateVersion;
    RunProjectName = arguments.RunProjectName;
    SVersionFileName = arguments.SVersionFileName;
    UpdateType = arguments.UpdateType;
    CreateRerunScript();
    if (!CheckVersionFormat(UpdateVersion)) {
        rejectCommandLine(u"命令行参数[1]不是有效的版本号");
        return;
    }
    if (RunProjectName.isEmpty()) {
        rejectCommandLine(u"命令行参数[2]调用程序名为空");
        return;
    }
    if (!SVersionFileName.isEmpty()) {
        ShowLog(QStringLiteral("命令行参数[3]不为空, 进行小版本更新"));
        LabeledEdit1->setText(SVersionFileName);
    }
    FIsAutoRun = false;
    setWindowTitle(windowTitle() + QStringLiteral(" 版本:") +
                   QString::fromStdString(GetFileVersionStr(context_.executablePath)));
    selectMode();
}

void TfrmMain::selectMode() {
    if (UpdateType == -1 && SVersionFileName.isEmpty()) {
        ShowLog(QStringLiteral("命令行参数[3][4]为空, 进行主版本更新"));
        armAutomaticRun();
        ShowLog(QStringLiteral("自动开始主版本更新"));
    } else if (UpdateType == 1) {
        ShowLog(QStringLiteral("小版本更新类型1, 全店更新模式"));
        armAutomaticRun();
    } else if (UpdateType == 2) {
        ShowLog(QStringLiteral("小版本更新类型2, 分店更新模式"));
        armAutomaticRun();
    }
    // A manual mode waits for the operator: nothing of it ends by itself.
    if (!FIsAutoRun) autoRun_.active = startedUnattended_ = false;
}

void TfrmMain::armAutomaticRun() {
    edtUrl->setText(UpdateVersion);
    edtUrl->setEnabled(false);
    btnUpdate->setEnabled(false);
    tmrAutoRun->start();
    FIsAutoRun = true;
}

bool TfrmMain::CheckVersionFormat(const QString& text) {
    return zul::CheckVersionFormat(text);
}

void TfrmMain::tmrAutoRunTimer() {
    tmrAutoRun->stop();
    if (deferAutomaticRun()) return;
    StartUpdate();
}

void TfrmMain::CreateRerunScript() {
    const QString name = QStringLiteral("重新运行上次更新.cmd");
    ShowLog(QStringLiteral("创建重新运行脚本 ") + name);
    std::string path = context_.currentDirectory + toPath(name);
    // The script repeats this start; it runs with /bin/sh, every word quoted.
    // The arguments are written as the process received them: bytes in the locale's code set.
    // Where the folder takes no new files, an existing script is rewritten in place.
    replaceWholeFile(path, rerunScript(context_.commandLine), 0755);
}

bool TfrmMain::RelaunchCaller(const QString& logPrefix) {
    if (RunProjectName.isEmpty()) return false;
    ShowLog(logPrefix + RunProjectName + QStringLiteral("]..."));
    std::string failure = "no way to start a program";
    if (context_.openDetached &&
        context_.openDetached(toPath(RunProjectName), context_.updaterDirectory, failure))
        return true;
    // The shop is left without its program: the log and the status record say why.
    ShowLog(QStringLiteral("[错误]调用程序无法启动:") + RunProjectName + QStringLiteral(", 原因:") +
            fromPath(failure));
    return false;
}

// ---------------------------------------------------------------- configuration

void TfrmMain::InitIniFile() {
    ProfileFile option = optionFile();
    for (const auto& [key, value] : kOptionDefaults)
        if (!option.keyExists(kOptionSection, key)) option.writeString(kOptionSection, key, value);
    // Setting a control runs its change handler, which writes the value back; a refused write
    // ends the start-up like any other refused write here.
    loadSetting([&] {
        cbIfResume->setChecked(option.readBool(kOptionSection, u"IfResume", kDefaultIfResume));
    });
    loadSetting([&] {
        sePartCount->setValue(option.readInteger(kOptionSection, u"PartCount", kDefaultPartCount));
    });
    loadSetting([&] {
        cbNeedCommit->setChecked(
            option.readBool(kOptionSection, u"NeedCommit", kDefaultNeedCommit));
    });

    // It holds the database password: created readable by its owner only.
    ProfileFile database(DBIniFileName, context_.codePage, 0600);
    for (const auto& [key, value] : kDatabaseDefaults)
        if (!database.keyExists(kDatabaseSection, key))
            database.writeString(kDatabaseSection, key, value);
}

void TfrmMain::WriteSmallVersion(bool flag) {
    ProfileFile version(context_.updaterDirectory + "Version.ini", context_.codePage);
    version.writeString(u"Ver", flag ? u"SystemSVersion" : u"ShopSVersion", u16(SVersionFileName));
}

void TfrmMain::cbIfResumeClick() {
    optionFile().writeBool(kOptionSection, u"IfResume", cbIfResume->isChecked());
}

void TfrmMain::sePartCountChange() {
    optionFile().writeInteger(kOptionSection, u"PartCount", sePartCount->value());
}

void TfrmMain::cbNeedCommitClick() {
    optionFile().writeBool(kOptionSection, u"NeedCommit", cbNeedCommit->isChecked());
}

// ---------------------------------------------------------------- the update log

void TfrmMain::ShowLog(const QString& aStr, bool isLast) {
    const QDateTime now = log_.now();
    std::optional<QString> line = log_.memoLine(aStr, now);
    if (!line) return;
    lastLogLine_ = aStr;
    if (isLast && memoLines_.replaceLast(*line)) return;
    memoLines_.append(*line);
    if (isLast) return;
    try {
        log_.saveLine(*line, now.date());
    } catch (const LogFileError& error) {
        // Nobody would answer the error box: the line goes to standard error and the run goes on.
        if (!startedUnattended_) throw;
        reportOnStandardError(fromPath(error.what()) + QStringLiteral(": ") + *line);
    }
}

void TfrmMain::reportOnStandardError(const QString& what) const {
    const std::string bytes = toPath(what);
    std::fprintf(stderr, "ZulUpdate: %s\n", bytes.c_str());
    std::fflush(stderr);
}

void TfrmMain::SaveLog(const QString& aStr) {
    log_.saveLine(aStr);
}

std::string TfrmMain::GetUpdateDir() {
    return log_.updateDirectory();
}

}  // namespace zul
