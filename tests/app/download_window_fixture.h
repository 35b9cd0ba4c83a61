#pragma once
// The main window against a private nginx: the served folder holds one package of a known body
// under v/, the updater's files under zulupdate/ and the migration tool archive; /slow/ serves
// the same folder at a limited rate per connection, so that a download is still running when a
// test acts on it. The regional decimal separator is "," so that the panels show it.
#include <QTest>
#include <filesystem>
#include <memory>

#include "nginx_server.h"
#include "part_plan.h"
#include "profile_file.h"
#include "window_fixture.h"

namespace zul::test {

class DownloadWindowTest : public WindowTest {
protected:
    static constexpr int64_t kLength = 1500000;
    static constexpr int kWaitMs = 30000;
    TempDir site;
    std::string body;
    // The new updater: as long as the package, stamped with the version the server names.
    std::string updaterBody;
    std::unique_ptr<NginxServer> nginx;
    bool callerFails = false;  // the start of the calling program raises

    void SetUp() override {
        WindowTest::SetUp();
        body.resize(kLength);
        for (int64_t i = 0; i < kLength; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        for (const char* folder : {"v", "zulupdate"})
            std::filesystem::create_directories(site.file(folder));
        writeFile(site.file("v/datasnap.rar"), body);
        writeFile(site.file("zulupdate/zulupdateversion.txt"), "2.0.0.1");
        updaterBody = readFile(ZUL_STAMPED_UPDATER_2001);
        updaterBody += body.substr(updaterBody.size());  // a stamped file may carry more bytes
        writeFile(site.file("zulupdate/2.0.0.1.exe"), updaterBody);
        writeFile(site.file("flyway.rar"), body);
        nginx = std::make_unique<NginxServer>(site.dir());
        nginx->addRateLimitedLocation("/slow/", "128k");
        nginx->start();
    }

    QString serverUrl(const std::string& path) const {
        return QString::fromStdString(nginx->baseUrl() + path);
    }
    QString packageUrl() const { return serverUrl("v/datasnap.rar"); }
    QString slowPackageUrl() const { return serverUrl("slow/v/datasnap.rar"); }
    std::string updateFolder() const { return updaterDir() + "Update/"; }
    std::string packageFile() const { return updateFolder() + "17.2.100.5datasnap.rar"; }
    std::string packageState() const { return packageFile() + ".down"; }

    // A window waiting for the operator (small version 5), the update server set to nginx.
    std::unique_ptr<TfrmMain> openWindow(bool resume) {
        writeFile(iniPath(), "[Option]\r\nHttpServer=" + nginx->baseUrl() +
                                 "\r\nIfResume=" + (resume ? "1" : "0") + "\r\n");
        AppContext c = context({"17.2.100.5", "app.exe", "5"});
        c.regional.decimalSeparator = QLatin1Char(',');
        c.openDetached = [this](const std::string& program, const std::string& argument,
                                std::string&) {
            if (callerFails) throw std::runtime_error("cannot start the caller");
            started.emplace_back(program, argument);
            return true;
        };
        auto window = std::make_unique<TfrmMain>(c);
        EXPECT_EQ(window->cbIfResume->isChecked(), resume);
        return window;
    }

    bool startPackage(TfrmMain& window, const QString& url, bool& alreadyDone) {
        return window.CreateDownloadTask(url, QString(), QStringLiteral("17.2.100.5"), alreadyDone);
    }

    static bool waitForLine(const TfrmMain& window, const QString& line, int count = 1) {
        return QTest::qWaitFor([&] { return memoTexts(window).count(line) >= count; }, kWaitMs);
    }

    static QStringList linesFrom(const TfrmMain& window, qsizetype first) {
        return memoTexts(window).mid(first);
    }

    // The requests nginx has logged so far, one line each.
    QStringList requests() const {
        return QString::fromStdString(nginx->accessLog())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A paused download of the package as the downloader leaves it: the state file with the
    // parts of `dataCounts` (the plan of kLength in that many parts) and a local file whose held
    // ranges carry 'X' instead of the served bytes. Returns what the file holds once resumed.
    std::string plantPausedDownload(const std::string& localFile, const std::string& stateFile,
                                    const QString& url, const std::vector<int64_t>& dataCounts,
                                    bool completed = false) {
        std::vector<DownloadPart> parts =
            planParts(kLength, static_cast<int>(dataCounts.size()), url.toStdU16String());
        std::string expected = body;
        std::string state = completed ? "[Complete]\r\nCompleted=1\r\n" : "";
        state += "[GLOBAL]\r\nUrl=" + url.toStdString() +
                 "\r\nContentLength=" + std::to_string(kLength) +
                 "\r\nPartCount=" + std::to_string(parts.size()) + "\r\n";
        for (size_t i = 0; i < parts.size(); ++i) {
            parts[i].DataCount = dataCounts[i];
            expected.replace(parts[i].StartOffset, dataCounts[i], dataCounts[i], 'X');
            state += "[PART_" + std::to_string(i) +
                     "]\r\nStartOffset=" + std::to_string(parts[i].StartOffset) +
                     "\r\nEndOffset=" + std::to_string(parts[i].EndOffset) +
                     "\r\nDataCount=" + std::to_string(dataCounts[i]) +
                     "\r\nURL=" + url.toStdString() + "\r\n";
        }
        std::string local = expected;
        for (const DownloadPart& part : parts)  // what was not received yet is not there
            std::fill_n(local.begin() + part.nextOffset(), part.remaining(), '\0');
        std::filesystem::create_directories(std::filesystem::path(localFile).parent_path());
        std::filesystem::create_directories(std::filesystem::path(stateFile).parent_path());
        writeFile(localFile, local);
        writeFile(stateFile, state);
        return expected;
    }

    ProfileFile profile(const std::string& path) const {
        return ProfileFile(path, CodePage("CP936"));
    }
};

}  // namespace zul::test
