#pragma once
// The fixture of the end-to-end update runs: the installed ZulUpdate brought up against a real
// nginx, started as its calling application starts it, in its own mount namespace, answering its
// message boxes from a dialog script.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <QDate>

#include <QProcess>
#include "code_page.h"
#include "nginx_server.h"
#include "rar5_writer.h"
#include "temp_dir.h"
#include "update_tree.h"
#include "updater_run.h"

namespace zul::test {

using namespace std::chrono_literals;

inline bool requested(const std::string& accessLog, const std::string& path) {
    return accessLog.find("GET " + path + " ") != std::string::npos;
}

// True when a line of the access log asks for an archive or what stands beside it (a package,
// its manifest or patches, the tool archive); the records beside a package that a run reads before
// any of it (its rollout record, its revocation) are not counted.
inline bool archiveRequested(const std::string& accessLog) {
    size_t start = 0;
    while (start < accessLog.size()) {
        size_t end = accessLog.find('\n', start);
        if (end == std::string::npos) end = accessLog.size();
        const std::string line = accessLog.substr(start, end - start);
        start = end + 1;
        const size_t get = line.find("GET ");
        if (get == std::string::npos) continue;
        const std::string path = line.substr(get + 4, line.find(' ', get + 4) - get - 4);
        if (path.find(".rar") != std::string::npos &&
            path.find(".rar.rollout") == std::string::npos &&
            path.find(".rar.revoked") == std::string::npos)
            return true;
    }
    return false;
}

// Polls `condition` until it holds or `limit` has passed; true when it holds.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The state file of a running download counts data in each of its `parts`: a checkpoint was
// written after every part had written a block.
inline bool everyPartHasData(const std::string& stateFile, size_t parts) {
    std::error_code missing;
    if (!std::filesystem::exists(stateFile, missing)) return false;
    const std::string text = readFile(stateFile);
    size_t withData = 0;
    for (size_t at = text.find("DataCount="); at != std::string::npos;
         at = text.find("DataCount=", at + 1)) {
        const char first = text[at + std::strlen("DataCount=")];
        if (first >= '1' && first <= '9') ++withData;
    }
    return withData == parts;
}

class UpdateRun : public ::testing::Test {
protected:
    TempDir dir;
    UpdateTree tree{dir.file("www")};
    NginxServer nginx{dir.file("www")};
    std::unique_ptr<InstalledUpdater> updater;

    void SetUp() override {
        nginx.addRateLimitedLocation("/slow/", "256k");
        nginx.start();
        tree.setUpdaterVersion(ZUL_UPDATER_VERSION);
        updater = std::make_unique<InstalledUpdater>(dir.dir());
        useOptions({});
    }

    std::string httpServer() const { return nginx.baseUrl() + "update/"; }

    // ZulUpdate.Ini for this server; `extra` adds or overrides keys.
    void useOptions(std::map<std::string, std::string> extra, const std::string& server = {}) {
        std::map<std::string, std::string> keys{
            {"HttpServer", server.empty() ? httpServer() : server},
            {"UpdateType", "Client"},
            {"IfResume", "0"},
            {"PartCount", "5"},
            {"NeedCommit", "0"}};
        for (auto& [key, value] : extra) keys[key] = value;
        updater->writeOptions(keys);
    }

    std::string lib() const { return updater->dir() + "UnRAR.dll"; }
    std::string callerArg() const { return updater->caller(); }

    // Writes an archive into the update tree; returns its path.
    std::string putArchive(const std::string& relative, const Rar5Writer& archive) const {
        const std::string path = tree.put(relative, "");
        archive.write(path);
        return path;
    }
    // The migration tool stand-in, installed as it would be from flyway.rar.
    void installFlyway(const std::string& output, int exitCode) const {
        std::filesystem::create_directories(updater->flywayPath() + "flyway");
        const std::string tool = updater->flywayPath() + "flyway/flyway";
        writeFile(tool, flywayStandIn(dir.file("flyway.record"), output, exitCode));
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
    std::vector<std::string> log() const { return updater->logTexts(); }
    // The status record of the last automatic run, "" when there is none.
    std::string record() const {
        const std::string path = updater->dir() + "Update/ZulUpdate.status";
        return std::filesystem::exists(path) ? readFile(path) : "";
    }
    // "Key=value" of the status record, "" when the key is missing.
    std::string recorded(const std::string& key) const {
        const std::string text = record();
        const size_t at = text.find("\r\n" + key + "=");
        if (at == std::string::npos) return "";
        const size_t start = at + key.size() + 3;
        return text.substr(start, text.find("\r\n", start) - start);
    }
};

// A server installation: the application server runs, the database settings are in place.
class ServerUpdateRun : public UpdateRun {
protected:
    const std::string serverExe = patternBytes(64 * 1024, 31);
    QProcess runningServer;

    void SetUp() override {
        UpdateRun::SetUp();
        useOptions({{"UpdateType", "DataSnap"}, {"DataSnapFileName", "DataSnapServer.exe"}});
        writeFile(updater->dir() + "ZulUpdateDataBase.Ini",
                  "[DBSet]\r\nDBHost=db.example:1433/SHOP\r\nDBUser=zul\r\n"
                  "DBPwd=D883722288759C2AB44B67C6D0DE3023\r\n");
        Rar5Writer package;
        package.addFile("斐络Snap服务器.exe", serverExe);
        package.addDirectory("sql");
        package.addFile("sql/V1.1__init.txt", "create table t (id int);\n");
        putArchive("1.2.3.4/datasnap.rar", package);
        // The application server runs from the installation under its configured name.
        std::filesystem::copy_file("/bin/sleep", updater->dir() + "DataSnapServer.exe");
        runningServer.start(QString::fromStdString(updater->dir() + "DataSnapServer.exe"), {"300"});
        ASSERT_TRUE(runningServer.waitForStarted(5000));
    }
    void TearDown() override {
        runningServer.kill();
        runningServer.waitForFinished(5000);
    }
    std::string toolRecord() const {
        return std::filesystem::exists(dir.file("flyway.record"))
                   ? readFile(dir.file("flyway.record"))
                   : "";
    }
};

}  // namespace zul::test
