// The fleet report end to end: installed updaters, each with its own identity, run updates
// against a tree published by the installed zul-publish and served by nginx; each run ends with
// one report request, after the caller was started; `zul-publish report` on nginx's access log
// then counts what the shops did. A server that never answers the report holds no run.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <sstream>

#include "fault_http_server.h"
#include "installation.h"
#include "nginx_server.h"
#include "rar5_writer.h"
#include "temp_dir.h"
#include "update_tree.h"
#include "updater_run.h"

using namespace zul::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class FleetReport : public ::testing::Test {
protected:
    TempDir dir;
    UpdateTree tree{dir.file("www")};
    NginxServer nginx{dir.file("www")};
    std::vector<std::unique_ptr<InstalledUpdater>> shops;

    void SetUp() override {
        nginx.start();
        tree.setUpdaterVersion(ZUL_UPDATER_VERSION);
    }

    // A new installation in a folder of its own, pointed at `server` (nginx's tree unless given).
    InstalledUpdater& addShop(std::map<std::string, std::string> extra = {},
                              const std::string& server = {}) {
        const std::string root = dir.file("shop" + std::to_string(shops.size())) + "/";
        fs::create_directories(root);
        fs::permissions(root, fs::perms::owner_all);  // it holds the updater's lock
        shops.push_back(std::make_unique<InstalledUpdater>(root));
        std::map<std::string, std::string> keys{
            {"HttpServer", server.empty() ? nginx.baseUrl() + "update/" : server},
            {"UpdateType", "Client"},
            {"IfResume", "0"},
            {"NeedCommit", "0"},
            {"UnattendedGraceSeconds", "1"}};
        for (auto& [key, value] : extra) keys[key] = value;
        shops.back()->writeOptions(keys);
        return *shops.back();
    }

    RunResult publisher(const QStringList& arguments) const {
        return runProgram(shops.front()->dir() + "zul-publish", arguments,
                          updaterEnvironment(dir.dir()), 60000);
    }
    void publishClient(const std::string& version) const {
        const std::string folder = dir.file("client-" + version);
        fs::create_directories(folder + "/bin");
        writeFile(folder + "/bin/client.dat", patternBytes(64 * 1024, 3) + version);
        const RunResult result =
            publisher({QString::fromStdString(tree.updateDir()), "--package",
                       QString::fromStdString(version), "client", QString::fromStdString(folder)});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // Runs the shop's updater to its end (the report included); returns its exit code.
    int run(InstalledUpdater& shop, const std::string& version) const {
        shop.start({QString::fromStdString(version), QString::fromStdString(shop.caller())});
        EXPECT_TRUE(shop.waitForExit(60s)) << shop.output();
        return shop.exitCode();
    }
    static std::string idOf(const InstalledUpdater& shop) {
        std::string id = readFile(shop.dir() + "Update/ZulUpdate.id");
        if (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }
    std::string reportRequests() const {
        std::string lines;
        std::istringstream log(nginx.accessLog());
        for (std::string line; std::getline(log, line);)
            if (line.find("/zulupdate/report?") != std::string::npos) lines += line + "\n";
        return lines;
    }
};

void writeGzipFile(const std::string& path, const std::string& bytes) {
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    ASSERT_EQ(gzclose(file), Z_OK);
}

// "Key=value" of a status record, "" when the key is missing.
std::string recorded(const std::string& record, const std::string& key) {
    const size_t at = record.find("\r\n" + key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 3;
    return record.substr(start, record.find("\r\n", start) - start);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST_F(FleetReport, TheReportOfTheAccessLogCountsWhatTheShopsDid) {
    InstalledUpdater& fine = addShop();
    InstalledUpdater& failing = addShop();
    InstalledUpdater& damaged = addShop();
    publishClient("1.2.3.4");
    ASSERT_TRUE(fs::exists(tree.updateDir() + "zulupdate/report"));
    EXPECT_EQ(fs::file_size(tree.updateDir() + "zulupdate/report"), 0u);
    tree.putPackage("1.2.3.6", "client.rar", "not an archive");

    EXPECT_EQ(run(fine, "1.2.3.4"), 0);
    EXPECT_EQ(run(failing, "1.2.3.4"), 0);
    // 1.2.3.5 is not published: two failures in a row (the record goes, so that the second run
    // is not deferred).
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run(failing, "1.2.3.5"), 4);
        fs::remove(failing.dir() + "Update/ZulUpdate.status");
    }
    EXPECT_EQ(run(damaged, "1.2.3.6"), 5);

    // Every run made its identity once and kept it; every shop its own.
    const std::string ids[] = {idOf(fine), idOf(failing), idOf(damaged)};
    EXPECT_EQ(ids[0].size(), 32u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    const std::string requests = reportRequests();
    EXPECT_EQ(occurrences(requests, "GET /update/zulupdate/report?v=1&id="), 5u) << requests;
    EXPECT_EQ(occurrences(requests, "id=" + ids[1]), 3u) << requests;
    EXPECT_EQ(occurrences(requests, "\" 200 0 "), 5u) << requests;  // the empty file answered
    // The caller was started before the report was sent.
    EXPECT_TRUE(linesInOrder(fine.logTexts(), {"运行原始调用程序[" + fine.caller() + "]...",
                                               "[信息]发送运行报告: 结果 updated, 退出码 0"}));

    // The log rotated: its older half compressed, given after the newer one.
    const std::string log = nginx.accessLog();
    const size_t half = log.find('\n', log.size() / 2) + 1;
    writeFile(dir.file("access.log"), log.substr(half));
    writeGzipFile(dir.file("access.log.1.gz"), log.substr(0, half));
    const RunResult report = publisher({"report", "--json", "--failures", "2",
                                        QString::fromStdString(dir.file("access.log")),
                                        QString::fromStdString(dir.file("access.log.1.gz"))});
    ASSERT_EQ(report.exitCode, 0) << report.output;
    const std::string& json = report.output;
    EXPECT_NE(json.find("\"shops\":3,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"reports\":5}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"installed_versions\":[{\"version\":\"1.2.3.4\",\"shops\":2},"
                        "{\"version\":\"\",\"shops\":1}]"),
              std::string::npos)
        << json;
    for (const char* result : {"updated", "network or server", "signature or damaged package"})
        EXPECT_NE(json.find(std::string("{\"result\":\"") + result + "\",\"shops\":1}"),
                  std::string::npos)
            << result << ": " << json;
    EXPECT_NE(json.find("\"failing\":[{\"id\":\"" + ids[1] + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"failures_in_row\":2}]"), std::string::npos) << json;
}

TEST_F(FleetReport, AServerThatNeverAnswersTheReportHoldsNeitherTheCallerNorTheExitCode) {
    // Every request gets the version text, the package request too (no archive: exit 5); the
    // report is read and never answered.
    FaultPlan plan;
    plan.silentPathSuffix = "/zulupdate/report";
    FaultHttpServer server(ZUL_UPDATER_VERSION, plan);
    const std::string base = server.url().substr(0, server.url().rfind('/') + 1);
    InstalledUpdater& shop = addShop({}, base);
    shop.start({"1.2.3.4", QString::fromStdString(shop.caller())});
    // The caller runs while the updater still waits for the report's answer.
    ASSERT_TRUE(shop.waitForCaller(60s)) << shop.output();
    ASSERT_TRUE(shop.waitForLog("[信息]发送运行报告: 结果 ", 60s)) << shop.output();
    ASSERT_TRUE(shop.waitForExit(60s)) << shop.output();
    // The exit code is the run's own, as its status record has it.
    const std::string status = readFile(shop.dir() + "Update/ZulUpdate.status");
    EXPECT_EQ(recorded(status, "ExitCode"), std::to_string(shop.exitCode())) << status;
    EXPECT_NE(shop.exitCode(), 0);
    EXPECT_TRUE(linesInOrder(
        shop.logTexts(), {"[信息]未完成更新, 重新运行原始调用程序[" + shop.caller() + "]...",
                          "[信息]发送运行报告: 结果 " + recorded(status, "Result") + ", 退出码 " +
                              std::to_string(shop.exitCode())}));
    // Asked once, never again.
    size_t reports = 0;
    for (const std::string& head : server.heads())
        if (head.find("/zulupdate/report?v=1&id=" + idOf(shop)) != std::string::npos) ++reports;
    EXPECT_EQ(reports, 1u);
}

TEST_F(FleetReport, TurnedOffNoReportGoesAndAPackageCannotWriteTheIdentity) {
    InstalledUpdater& shop = addShop({{"SendRunReport", "0"}});
    zul::Rar5Writer package;
    package.addFile("bin/client.dat", "1.2.3.4");
    package.addFile("Update/./ZulUpdate.id", std::string(32, 'a') + "\n");
    package.write(tree.put("1.2.3.4/client.rar", ""));
    EXPECT_EQ(run(shop, "1.2.3.4"), 5);
    const std::string id = idOf(shop);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_NE(id, std::string(32, 'a'));
    EXPECT_FALSE(fs::exists(shop.dir() + "bin/client.dat"));  // nothing of the package placed
    EXPECT_EQ(countLines(shop.logTexts(), "解压升级包失败,错误:创建失败"), 1u);
    EXPECT_EQ(reportRequests(), "");
    // The next run keeps the identity (the record goes, so that the run is not deferred).
    fs::remove(shop.dir() + "Update/ZulUpdate.status");
    EXPECT_EQ(run(shop, "1.2.3.4"), 5);
    EXPECT_EQ(idOf(shop), id);
}
