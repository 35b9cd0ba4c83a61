// Rollback and revocation end to end: a tree laid out by the installed zul-publish (signed, or
// unsigned for shops without a key) and served by nginx, shops that are installed updaters. A
// shop that keeps the files its last update replaced undoes it by hand or when the vendor revokes
// the version, with no package byte; a shop without a set takes the replacement; a shop not on
// the revoked version never takes it; a revocation that does not verify is refused; a rollback
// killed part way ends whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "installation.h"
#include "nginx_server.h"
#include "temp_dir.h"
#include "update_run.h"
#include "update_tree.h"
#include "updater_run.h"

using namespace zul::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kManyFiles = 300;

// The package files of each version; "many/" holds enough files for a restore to take a while.
std::map<std::string, std::string> packageFiles(int version) {
    std::map<std::string, std::string> files = {
        {"bin/app.dat", patternBytes(1536 * 1024, static_cast<unsigned>(version))},
        {"readme.txt", "version 1.2.3." + std::to_string(version) + "\n"},
        {"config/shared.txt", "the same in every version\n"},
    };
    if (version == 4) files["only4.txt"] = "only in 1.2.3.4\n";
    if (version == 5) files["added/only5.txt"] = "only in 1.2.3.5\n";
    for (int i = 0; i < kManyFiles; ++i)
        files["many/f" + std::to_string(i)] =
            "file " + std::to_string(i) + " of 1.2.3." + std::to_string(version);
    return files;
}

class Rollback : public ::testing::Test {
protected:
    bool signedTree = true;  // the tree is published with a key and the shops hold it
    TempDir dir;
    UpdateTree tree{dir.file("www")};
    NginxServer nginx{dir.file("www")};
    std::unique_ptr<InstalledUpdater> publisherInstall;
    std::string publicKey;

    void SetUp() override {
        nginx.answerBusyWhileFileExists(".revoked", dir.file("busy"));
        nginx.start();
        publisherInstall = std::make_unique<InstalledUpdater>(dir.dir(), "publisher");
        const RunResult keys =
            publisher({"keygen", QString::fromStdString(dir.file("key.pem")),
                       QString::fromStdString(dir.file("key.pub"))});
        ASSERT_EQ(keys.exitCode, 0) << keys.output;
        publicKey = readFile(dir.file("key.pub"));
        publicKey.pop_back();
        fs::copy_file(publisherInstall->dir() + "ZulUpdate", dir.file("ZulUpdate.new"));
        publish({"--updater", ZUL_UPDATER_VERSION, dir.file("ZulUpdate.new")});
        for (int version : {4, 5}) {
            const std::string folder = dir.file("client" + std::to_string(version)) + "/";
            for (const auto& [path, bytes] : packageFiles(version)) {
                fs::create_directories(fs::path(folder + path).parent_path());
                writeFile(folder + path, bytes);
            }
            publish({"--package", "1.2.3." + std::to_string(version), "client", folder});
        }
    }

    RunResult publisher(const QStringList& arguments) const {
        return runProgram(publisherInstall->dir() + "zul-publish", arguments,
                          updaterEnvironment(dir.dir()), 120000);
    }
    void publish(const std::vector<std::string>& arguments) const {
        QStringList list{QString::fromStdString(tree.updateDir())};
        if (signedTree) list << "--key" << QString::fromStdString(dir.file("key.pem"));
        for (const std::string& argument : arguments) list << QString::fromStdString(argument);
        const RunResult result = publisher(list);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    void revoke(const std::string& version, const std::string& replacement) const {
        QStringList arguments{"revoke", QString::fromStdString(tree.updateDir()),
                              QString::fromStdString(version), "--replacement",
                              QString::fromStdString(replacement)};
        if (signedTree) arguments << "--key" << QString::fromStdString(dir.file("key.pem"));
        const RunResult result = publisher(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    std::unique_ptr<InstalledUpdater> shop(const std::string& name,
                                           const std::string& rollbackMaxMB = "1024") const {
        auto updater = std::make_unique<InstalledUpdater>(dir.dir(), name);
        std::map<std::string, std::string> options = {
            {"HttpServer", nginx.baseUrl() + "update/"},
            {"UpdateType", "Client"},
            {"NeedCommit", "0"},
            {"RollbackMaxMB", rollbackMaxMB},
            {"UnattendedGraceSeconds", "1"}};
        if (signedTree) options["PublicKey"] = publicKey;
        updater->writeOptions(options);
        return updater;
    }
    // A run with these arguments (the caller added after a version), ended by itself.
    void run(InstalledUpdater& shop, QStringList arguments) const {
        fs::remove(dir.file("caller.args"));
        fs::remove(shop.dir() + "Update/ZulUpdate.status");  // no back-off between runs
        if (!arguments.isEmpty() && arguments.front() != "--rollback")
            arguments.insert(1, QString::fromStdString(shop.caller()));
        else
            arguments << QString::fromStdString(shop.caller());
        shop.start(arguments);
        ASSERT_TRUE(shop.waitForExit(120s)) << shop.output();
    }
    void update(InstalledUpdater& shop, const std::string& version) {
        ASSERT_NO_FATAL_FAILURE(run(shop, {QString::fromStdString(version)}));
        ASSERT_EQ(shop.exitCode(), 0) << shop.output();
    }

    // The installation holds exactly the package files of `version` (and, where `leftover` is
    // given, that file of another version) and records it.
    static void expectInstalled(const InstalledUpdater& shop, int version,
                                const std::string& leftover = {}) {
        for (int other : {4, 5})
            for (const auto& [path, bytes] : packageFiles(other)) {
                const std::string file = shop.dir() + path;
                const std::map<std::string, std::string> mine = packageFiles(version);
                if (!mine.count(path)) {
                    EXPECT_TRUE(path == leftover || !fs::exists(file)) << path;
                    continue;
                }
                EXPECT_TRUE(fs::exists(file) && readFile(file) == mine.at(path)) << path;
            }
        EXPECT_EQ(readFile(shop.dir() + "ZulUpdate.installed"),
                  "version\t1.2.3." + std::to_string(version) + "\n");
    }
    static std::string status(const InstalledUpdater& shop) {
        return readFile(shop.dir() + "Update/ZulUpdate.status");
    }
    size_t packageRequests(size_t since) const {
        const std::string log = nginx.accessLog().substr(since);
        size_t count = 0;
        for (size_t at = log.find("/client.rar"); at != std::string::npos;
             at = log.find("/client.rar", at + 1))
            if (log.compare(at + 11, 1, " ") == 0 || log.compare(at + 11, 10, ".manifest ") == 0 ||
                log.compare(at + 11, 9, ".patches/") == 0)
                ++count;
        return count;
    }
};

TEST_F(Rollback, ByHandTheLastUpdateIsUndoneExactlyOnce) {
    const auto updater = shop("inst");
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.4"));
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.5"));
    expectInstalled(*updater, 5);
    EXPECT_TRUE(linesInOrder(updater->logTexts(), {"[信息]已保留回滚文件, 可回滚到版本[1.2.3.4]"}));

    const size_t served = nginx.accessLog().size();
    ASSERT_NO_FATAL_FAILURE(run(*updater, {"--rollback"}));
    EXPECT_EQ(updater->exitCode(), 12) << updater->output();

    expectInstalled(*updater, 4);
    EXPECT_EQ(packageRequests(served), 0u) << nginx.accessLog().substr(served);
    EXPECT_NE(nginx.accessLog().find("&from=1.2.3.5&to=1.2.3.4&target=&result=rolled%20back&code=12",
                                     served),
              std::string::npos)
        << "the run report tells the versions undone and back";
    EXPECT_TRUE(updater->waitForCaller(10s));
    EXPECT_NE(status(*updater).find("Result=rolled back"), std::string::npos) << status(*updater);
    // Restored: app.dat, readme.txt, the many files and the dropped only4.txt; the shared file
    // the rebuild left in place was never replaced.
    EXPECT_TRUE(linesInOrder(
        updater->logTexts(),
        {"[信息]手动回滚上次更新", "[信息]已从版本[1.2.3.5]回滚到版本[1.2.3.4]: 恢复" +
                                       std::to_string(kManyFiles + 3) + "个文件, 删除1个新增文件"}));

    ASSERT_NO_FATAL_FAILURE(run(*updater, {"--rollback"}));
    EXPECT_EQ(updater->exitCode(), 14) << "nothing left to roll back";
    EXPECT_NE(status(*updater).find("Result=nothing to roll back"), std::string::npos);
    EXPECT_TRUE(updater->waitForCaller(10s));
    expectInstalled(*updater, 4);
}

// A package cannot write the rollback set: an entry below its folder is refused and nothing of
// the package is placed; the set still undoes the last update.
TEST_F(Rollback, APackageThatWouldWriteTheSetIsRefusedWhole) {
    const auto updater = shop("inst");
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.4"));
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.5"));
    const std::string index = updater->dir() + "Update/ZulUpdate.rollback/index";
    const std::string kept = readFile(index);
    const std::string folder = dir.file("forged") + "/";
    fs::create_directories(folder + "Update/ZulUpdate.rollback");
    writeFile(folder + "readme.txt", "version 1.2.3.6\n");
    writeFile(folder + "Update/ZulUpdate.rollback/index", "ZulUpdate-Rollback\t1\n");
    publish({"--package", "1.2.3.6", "client", folder});
    ASSERT_NO_FATAL_FAILURE(run(*updater, {"1.2.3.6"}));
    EXPECT_EQ(updater->exitCode(), 5) << updater->output();
    EXPECT_NE(countLines(updater->logTexts(), "[错误]解压失败的文件:Update/ZulUpdate.rollback"),
              0u)
        << updater->output();
    expectInstalled(*updater, 5);
    EXPECT_EQ(readFile(index), kept);
}

// Shops on a revoked version: with a set it rolls back without a package byte; without one (the
// size bound kept none) it takes the older replacement; a shop on the replacement that is asked
// for the revoked version never takes it.
TEST_F(Rollback, ARevocationRollsBackTakesTheReplacementOrIsNeverTaken) {
    const auto withSet = shop("with-set");
    const auto bounded = shop("bounded", "1");
    const auto notOnIt = shop("not-on-it");
    for (InstalledUpdater* updater : {withSet.get(), bounded.get(), notOnIt.get()})
        ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.4"));
    for (InstalledUpdater* updater : {withSet.get(), bounded.get()})
        ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.5"));
    EXPECT_FALSE(fs::exists(bounded->dir() + "Update/ZulUpdate.rollback"));
    EXPECT_TRUE(linesInOrder(bounded->logTexts(), {"[信息]被替换的文件共1.51 MB, 超过RollbackMaxMB=1MB, "
                                                   "本次更新不保留回滚文件"}));
    ASSERT_NO_FATAL_FAILURE(revoke("1.2.3.5", "1.2.3.4"));

    size_t served = nginx.accessLog().size();
    ASSERT_NO_FATAL_FAILURE(run(*withSet, {"1.2.3.5"}));
    EXPECT_EQ(withSet->exitCode(), 12) << withSet->output();
    expectInstalled(*withSet, 4);
    EXPECT_EQ(packageRequests(served), 0u) << nginx.accessLog().substr(served);
    EXPECT_TRUE(withSet->waitForCaller(10s));
    EXPECT_NE(status(*withSet).find("Result=rolled back"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(run(*bounded, {"1.2.3.5"}));
    EXPECT_EQ(bounded->exitCode(), 0) << bounded->output();
    // A package of an older version does not know the files a newer one added: they stay.
    expectInstalled(*bounded, 4, "added/only5.txt");
    EXPECT_TRUE(linesInOrder(bounded->logTexts(),
                             {"[信息]不安装被撤销的版本[1.2.3.5], 改为更新到替代版本[1.2.3.4]",
                              "解压升级包成功."}));

    served = nginx.accessLog().size();
    ASSERT_NO_FATAL_FAILURE(run(*notOnIt, {"1.2.3.5"}));
    EXPECT_EQ(notOnIt->exitCode(), 13) << notOnIt->output();
    expectInstalled(*notOnIt, 4);
    EXPECT_EQ(packageRequests(served), 0u) << nginx.accessLog().substr(served);
    EXPECT_TRUE(notOnIt->waitForCaller(10s));
    EXPECT_NE(status(*notOnIt).find("Result=revoked"), std::string::npos);
}

// The same on a tree published without a key, for shops without PublicKey: the revocation is
// written and read unsigned (no signature is asked for), and one that names another package is
// still refused.
class UnsignedRollback : public Rollback {
protected:
    UnsignedRollback() { signedTree = false; }
};

TEST_F(UnsignedRollback, AnUnsignedRevocationRollsBackOrTakesTheReplacement) {
    const auto withSet = shop("with-set");
    const auto bounded = shop("bounded", "1");
    for (InstalledUpdater* updater : {withSet.get(), bounded.get()}) {
        ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.4"));
        ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.5"));
    }
    ASSERT_NO_FATAL_FAILURE(revoke("1.2.3.5", "1.2.3.4"));
    EXPECT_FALSE(fs::exists(tree.updateDir() + "1.2.3.5/client.rar.revoked.sig"));

    const size_t served = nginx.accessLog().size();
    ASSERT_NO_FATAL_FAILURE(run(*withSet, {"1.2.3.5"}));
    EXPECT_EQ(withSet->exitCode(), 12) << withSet->output();
    expectInstalled(*withSet, 4);
    EXPECT_EQ(packageRequests(served), 0u) << nginx.accessLog().substr(served);
    EXPECT_TRUE(requested(nginx.accessLog().substr(served), "/update/1.2.3.5/client.rar.revoked"))
        << nginx.accessLog().substr(served);
    EXPECT_TRUE(withSet->waitForCaller(10s));

    ASSERT_NO_FATAL_FAILURE(run(*bounded, {"1.2.3.5"}));
    EXPECT_EQ(bounded->exitCode(), 0) << bounded->output();
    expectInstalled(*bounded, 4, "added/only5.txt");
    EXPECT_TRUE(linesInOrder(bounded->logTexts(),
                             {"[警告]版本[1.2.3.5]已被发布者撤销, 替代版本[1.2.3.4]:" +
                                  nginx.baseUrl() + "update/1.2.3.5/client.rar.revoked",
                              "[信息]不安装被撤销的版本[1.2.3.5], 改为更新到替代版本[1.2.3.4]",
                              "解压升级包成功."}));
    EXPECT_EQ(nginx.accessLog().find(".revoked.sig"), std::string::npos) << nginx.accessLog();

    // A record of another package served at this one's address is refused unsigned too.
    fs::copy_file(tree.updateDir() + "1.2.3.5/client.rar.revoked",
                  tree.updateDir() + "1.2.3.4/client.rar.revoked");
    ASSERT_NO_FATAL_FAILURE(run(*bounded, {"1.2.3.5"}));
    EXPECT_EQ(bounded->exitCode(), 5) << bounded->output();
    expectInstalled(*bounded, 4, "added/only5.txt");
    EXPECT_TRUE(linesInOrder(bounded->logTexts(),
                             {"[错误]撤销记录与请求的文件不符, 拒绝安装: 记录为[1.2.3.5/client.rar], "
                              "请求的是[1.2.3.4/client.rar]"}));
}

// A shop still on a version that was revoked and then pruned learns it from the revocation prune
// left, and takes the replacement.
TEST_F(Rollback, AShopOnAPrunedRevokedVersionStillTakesTheReplacement) {
    const auto updater = shop("inst", "1");
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.4"));
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.5"));
    const std::string folder = dir.file("client6") + "/";
    for (const auto& [path, bytes] : packageFiles(6)) {
        fs::create_directories(fs::path(folder + path).parent_path());
        writeFile(folder + path, bytes);
    }
    ASSERT_NO_FATAL_FAILURE(publish({"--package", "1.2.3.6", "client", folder}));
    ASSERT_NO_FATAL_FAILURE(revoke("1.2.3.5", "1.2.3.6"));
    const RunResult pruned =
        publisher({"prune", QString::fromStdString(tree.updateDir()), "--keep", "1"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    ASSERT_FALSE(fs::exists(tree.updateDir() + "1.2.3.5/client.rar"));
    ASSERT_TRUE(fs::exists(tree.updateDir() + "1.2.3.5/client.rar.revoked.sig"));

    ASSERT_NO_FATAL_FAILURE(run(*updater, {"1.2.3.5"}));
    EXPECT_EQ(updater->exitCode(), 0) << updater->output();
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "version 1.2.3.6\n");
    EXPECT_EQ(readFile(updater->dir() + "ZulUpdate.installed"), "version\t1.2.3.6\n");
    EXPECT_TRUE(linesInOrder(updater->logTexts(),
                             {"[警告]版本[1.2.3.5]已被发布者撤销, 替代版本[1.2.3.6]:" +
                                  nginx.baseUrl() + "update/1.2.3.5/client.rar.revoked",
                              "[信息]不安装被撤销的版本[1.2.3.5], 改为更新到替代版本[1.2.3.6]",
                              "解压升级包成功."}));
}

TEST_F(Rollback, ARevocationThatDoesNotVerifyOrIsAnotherPackagesIsRefused) {
    const auto updater = shop("inst");
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.4"));
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.5"));
    ASSERT_NO_FATAL_FAILURE(revoke("1.2.3.5", "1.2.3.4"));
    const std::string record = tree.updateDir() + "1.2.3.5/client.rar.revoked";
    std::string text = readFile(record);
    text.replace(text.find("1.2.3.4"), 7, "1.2.3.3");
    writeFile(record, text);
    const size_t served = nginx.accessLog().size();
    ASSERT_NO_FATAL_FAILURE(run(*updater, {"1.2.3.5"}));
    EXPECT_EQ(updater->exitCode(), 5) << updater->output();
    expectInstalled(*updater, 5);
    EXPECT_TRUE(fs::exists(updater->dir() + "Update/ZulUpdate.rollback/index"));
    EXPECT_EQ(packageRequests(served), 0u);
    EXPECT_TRUE(linesInOrder(updater->logTexts(),
                             {"[错误]签名验证失败, 撤销记录不是发布者签名的文件:" +
                                  nginx.baseUrl() + "update/1.2.3.5/client.rar.revoked",
                              "[信息]未安装任何文件"}));

    // A record signed for another package, served at this one's address: refused as well.
    ASSERT_NO_FATAL_FAILURE(revoke("1.2.3.4", "1.2.3.5"));
    for (const char* suffix : {"", ".sig"})
        fs::copy_file(tree.updateDir() + "1.2.3.4/client.rar.revoked" + suffix, record + suffix,
                      fs::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(run(*updater, {"1.2.3.5"}));
    EXPECT_EQ(updater->exitCode(), 5) << updater->output();
    expectInstalled(*updater, 5);
    EXPECT_TRUE(linesInOrder(updater->logTexts(),
                             {"[错误]撤销记录与请求的文件不符, 拒绝安装: 记录为[1.2.3.4/client.rar], "
                              "请求的是[1.2.3.5/client.rar]"}));
}

// A revocation the server cannot give now (503) leaves the target unknown: the run asks for no
// package and ends as a network failure, and takes the rollback once the server answers.
TEST_F(Rollback, ARevocationThatCannotBeFetchedStopsTheRunBeforeAnyPackage) {
    const auto updater = shop("inst");
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.4"));
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.5"));
    ASSERT_NO_FATAL_FAILURE(revoke("1.2.3.5", "1.2.3.4"));
    writeFile(dir.file("busy"), "");
    const size_t served = nginx.accessLog().size();
    ASSERT_NO_FATAL_FAILURE(run(*updater, {"1.2.3.5"}));
    EXPECT_EQ(updater->exitCode(), 4) << updater->output();
    EXPECT_EQ(packageRequests(served), 0u);
    expectInstalled(*updater, 5);
    EXPECT_TRUE(linesInOrder(updater->logTexts(),
                             {"[错误]无法取得撤销记录(503), 不下载升级包:" + nginx.baseUrl() +
                              "update/1.2.3.5/client.rar.revoked"}));
    fs::remove(dir.file("busy"));
    ASSERT_NO_FATAL_FAILURE(run(*updater, {"1.2.3.5"}));
    EXPECT_EQ(updater->exitCode(), 12) << updater->output();
    expectInstalled(*updater, 4);
}

// The updater killed at sampled points of a rollback by hand: the next run (another rollback by
// hand) first finishes what the killed one left, and the installation is wholly one version.
TEST_F(Rollback, ARollbackKilledPartWayEndsWholeAfterTheNextRun) {
    const auto updater = shop("inst");
    ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.4"));
    for (const auto delay : {0ms, 10ms, 25ms, 50ms, 100ms, 200ms}) {
        SCOPED_TRACE(delay.count());
        ASSERT_NO_FATAL_FAILURE(update(*updater, "1.2.3.5"));
        fs::remove(updater->dir() + "Update/ZulUpdate.status");
        updater->start({"--rollback", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForLog("[信息]手动回滚上次更新", 60s)) << updater->output();
        std::this_thread::sleep_for(delay);
        updater->kill();
        updater->waitForExit(10s);
        ASSERT_NO_FATAL_FAILURE(run(*updater, {"--rollback"}));
        EXPECT_TRUE(updater->exitCode() == 12 || updater->exitCode() == 14) << updater->exitCode();
        expectInstalled(*updater, 4);
        for (const auto& entry : fs::recursive_directory_iterator(updater->dir() + "many"))
            EXPECT_EQ(entry.path().filename().string().find(".zul-"), std::string::npos)
                << entry.path();
    }
    // Where the kills landed depends on the machine: how many left a plan is recorded, not held.
    RecordProperty("plans_finished_by_the_next_run",
                   static_cast<int>(countLines(updater->logTexts(),
                                               "[信息]已完成上次被中断的文件替换:1个")));
}

}  // namespace
