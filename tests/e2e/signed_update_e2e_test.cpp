// Signed updates end to end: the tree is laid out by the installed zul-publish, served by nginx,
// and used by the installed updater whose configuration carries the public key. A package or a
// new updater is used only with a signature by that key; anything else removes the download and
// installs nothing.
#include <gtest/gtest.h>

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

class SignedUpdate : public ::testing::Test {
protected:
    TempDir dir;
    UpdateTree tree{dir.file("www")};
    NginxServer nginx{dir.file("www")};
    std::unique_ptr<InstalledUpdater> updater;
    std::string publicKey;

    void SetUp() override {
        nginx.start();
        updater = std::make_unique<InstalledUpdater>(dir.dir());
        publicKey = makeKey("publisher");
        fs::create_directories(dir.file("client/bin"));
        writeFile(dir.file("client/bin/client.dat"), patternBytes(300 * 1024 + 1, 5));
        writeFile(dir.file("client/readme.txt"), "version 1.2.3.4\n");
        fs::copy_file(updater->dir() + "ZulUpdate", dir.file("ZulUpdate.new"));
        publish({"--package", "1.2.3.4", "client", dir.file("client"), "--updater",
                 ZUL_UPDATER_VERSION, dir.file("ZulUpdate.new")},
                "publisher");
    }

    // zul-publish as installed beside the updater.
    RunResult publisher(const QStringList& arguments) const {
        return runProgram(updater->dir() + "zul-publish", arguments, updaterEnvironment(dir.dir()),
                          60000);
    }
    // A key pair "<name>.pem" / "<name>.pub" in the test folder; returns the public key.
    std::string makeKey(const std::string& name) const {
        const RunResult result =
            publisher({"keygen", QString::fromStdString(dir.file(name + ".pem")),
                       QString::fromStdString(dir.file(name + ".pub"))});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::string key = readFile(dir.file(name + ".pub"));
        if (!key.empty() && key.back() == '\n') key.pop_back();
        return key;
    }
    void publish(const std::vector<std::string>& arguments, const std::string& key) const {
        QStringList list{QString::fromStdString(tree.updateDir())};
        if (!key.empty()) list << "--key" << QString::fromStdString(dir.file(key + ".pem"));
        for (const std::string& argument : arguments) list << QString::fromStdString(argument);
        const RunResult result = publisher(list);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    void useKey(const std::string& key, bool resume = false) const {
        std::map<std::string, std::string> keys{{"HttpServer", nginx.baseUrl() + "update/"},
                                                {"UpdateType", "Client"},
                                                {"IfResume", resume ? "1" : "0"},
                                                {"NeedCommit", "0"}};
        if (!key.empty()) keys["PublicKey"] = key;
        updater->writeOptions(keys);
    }
    std::vector<std::string> log() const { return updater->logTexts(); }
    std::string local() const { return updater->dir() + "Update/1.2.3.4client.rar"; }

    // Waits for the refusal's `line`, checks that the window stays open after it (the process
    // must not end within half a second: that wait is the subject), and ends the updater.
    void endRefusedRun(const std::string& line) {
        ASSERT_TRUE(updater->waitForLog(line, 60s)) << updater->output();
        EXPECT_FALSE(updater->waitForExit(500ms)) << "the window stays open";
        updater->kill();
    }

    // A run that must end at the signature check: the line, the download and its state file
    // gone, nothing unpacked, no caller, the window left open as after a failed download.
    void expectRefused(const std::string& line) {
        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_NO_FATAL_FAILURE(endRefusedRun(line));
        EXPECT_FALSE(fs::exists(local()));
        EXPECT_FALSE(fs::exists(local() + ".down"));
        EXPECT_FALSE(fs::exists(updater->dir() + "readme.txt"));
        EXPECT_EQ(updater->callerArguments(), "");
        EXPECT_EQ(countLines(log(), "开始解压升级包文件..."), 0u);
        EXPECT_TRUE(linesInOrder(
            log(), {"文件【" + nginx.baseUrl() + "update/1.2.3.4/client.rar】下载中...", line,
                    "[信息]已删除下载的文件和状态文件, 未安装任何文件:" + local()}));
    }
};

TEST_F(SignedUpdate, ASignedPackageIsVerifiedUnpackedAndTheCallerStarted) {
    useKey(publicKey);
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "version 1.2.3.4\n");
    EXPECT_TRUE(readFile(updater->dir() + "bin/client.dat") == patternBytes(300 * 1024 + 1, 5));
    ASSERT_TRUE(updater->waitForCaller(10s));
    const std::string url = nginx.baseUrl() + "update/1.2.3.4/client.rar";
    EXPECT_TRUE(linesInOrder(
        log(),
        {"[信息]发布记录验证通过:" + url + ".release", "文件【" + url + "】下载中...",
         "[信息]签名验证通过:" + url + ".release", "开始解压升级包文件...", "解压升级包成功."}));
    // The updater never writes the key into its configuration; it stays as the installer set it.
    EXPECT_NE(readFile(updater->dir() + "ZulUpdate.Ini").find("PublicKey=" + publicKey),
              std::string::npos);
}

TEST_F(SignedUpdate, ASignedNewUpdaterIsLeftAsZulUpdate1OnlyWithAValidSignature) {
    useKey(publicKey);
    fs::remove(dir.file("ZulUpdate.new"));
    fs::copy_file(ZUL_E2E_UPDATER_2001, dir.file("ZulUpdate.new"));
    publish({"--updater", "2.0.0.1", dir.file("ZulUpdate.new")}, "publisher");
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_TRUE(readFile(updater->dir() + "ZulUpdate1.exe") == readFile(dir.file("ZulUpdate.new")));
    ASSERT_TRUE(updater->waitForCaller(10s));

    // The same updater signed by another key: zul-publish refuses to sign this tree with it, so
    // the release record's signature is put on the server by hand. It never takes the name
    // ZulUpdate1.exe.
    fs::remove(updater->dir() + "ZulUpdate1.exe");
    fs::remove_all(updater->dir() + "Update");
    fs::remove(dir.file("caller.args"));
    makeKey("stranger");
    const QStringList stranger{QString::fromStdString(tree.updateDir()),
                               "--key",
                               QString::fromStdString(dir.file("stranger.pem")),
                               "--updater",
                               "2.0.0.1",
                               QString::fromStdString(dir.file("ZulUpdate.new")),
                               "--replace"};
    EXPECT_EQ(publisher(stranger).exitCode, 1) << "another key than the tree records";
    const std::string releaseRecord = tree.updateDir() + "zulupdate/2.0.0.1.exe.release";
    const RunResult signedByStranger = runProgram(
        "openssl",
        {"pkeyutl", "-sign", "-rawin", "-inkey", QString::fromStdString(dir.file("stranger.pem")),
         "-in", QString::fromStdString(releaseRecord), "-out",
         QString::fromStdString(releaseRecord + ".sig")},
        updaterEnvironment(dir.dir()), 60000);
    ASSERT_EQ(signedByStranger.exitCode, 0) << signedByStranger.output;
    const size_t servedBefore = nginx.accessLog().size();
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    const std::string record = nginx.baseUrl() + "update/zulupdate/2.0.0.1.exe.release";
    ASSERT_NO_FATAL_FAILURE(
        endRefusedRun("[错误]签名验证失败, 文件不是发布者签名的文件:" + record));
    EXPECT_FALSE(requested(nginx.accessLog().substr(servedBefore), "/update/zulupdate/2.0.0.1.exe"))
        << "refused before it is downloaded";
    EXPECT_FALSE(fs::exists(updater->dir() + "ZulUpdate1.exe"));
    EXPECT_FALSE(fs::exists(updater->dir() + "ZulUpdate1.exe.download"));
    EXPECT_EQ(updater->callerArguments(), "");
    EXPECT_EQ(countLines(log(), "下载升级程序成功, 即将重启主程序进行版本更新...."), 0u);
}

TEST_F(SignedUpdate, APackageChangedByOneByteIsRemovedAndNothingInstalled) {
    useKey(publicKey);
    const std::string served = tree.updateDir() + "1.2.3.4/client.rar";
    std::string bytes = readFile(served);
    bytes[bytes.size() / 2] ^= 0x01;
    writeFile(served, bytes);
    expectRefused("[错误]签名验证失败, 文件不是发布者签名的文件:" + local());
}

// A package kept from an earlier run (resume on, marked complete) is checked again before it is
// unpacked: a file changed on the disk since then is not taken.
TEST_F(SignedUpdate, AKeptCompletePackageIsCheckedAgainBeforeItIsUnpacked) {
    useKey(publicKey, true);
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    ASSERT_TRUE(updater->waitForCaller(10s));
    ASSERT_TRUE(fs::exists(local() + ".down"));
    std::string bytes = readFile(local());
    bytes[bytes.size() - 100] ^= 0x20;
    writeFile(local(), bytes);
    fs::remove(updater->dir() + "readme.txt");
    fs::remove(dir.file("caller.args"));

    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    const std::string failure = "[错误]签名验证失败, 文件不是发布者签名的文件:" + local();
    ASSERT_NO_FATAL_FAILURE(endRefusedRun(failure));
    EXPECT_FALSE(fs::exists(local()));
    EXPECT_FALSE(fs::exists(local() + ".down"));
    EXPECT_FALSE(fs::exists(updater->dir() + "readme.txt"));
    EXPECT_EQ(updater->callerArguments(), "");
    EXPECT_TRUE(
        linesInOrder(log(), {"断点续传, 已下载完成, 执行解包", failure,
                             "[信息]已删除下载的文件和状态文件, 未安装任何文件:" + local()}));
}

// The release record decides before anything is downloaded: a record without its signature, or
// signed by another key, refuses the package.
TEST_F(SignedUpdate, ARecordWithoutTheKeysSignatureRefusesThePackageBeforeItsDownload) {
    const std::string record = nginx.baseUrl() + "update/1.2.3.4/client.rar.release";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string line;
    } cases[] = {
        {"signed by another key", [&] { useKey(makeKey("stranger")); },
         "[错误]签名验证失败, 文件不是发布者签名的文件:" + record},
        {"no signature of the record",
         [&] {
             useKey(publicKey);
             fs::remove(tree.updateDir() + "1.2.3.4/client.rar.release.sig");
         },
         "[错误]无法取得签名文件(404):" + record + ".sig"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        each.arrange();
        fs::remove(updater->dir() + "Update/ZulUpdate.status");  // no back-off after the first
        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_NO_FATAL_FAILURE(endRefusedRun(each.line));
        EXPECT_FALSE(requested(nginx.accessLog(), "/update/1.2.3.4/client.rar"));
        EXPECT_FALSE(fs::exists(local()));
        EXPECT_FALSE(fs::exists(updater->dir() + "readme.txt"));
        EXPECT_EQ(updater->callerArguments(), "");
        EXPECT_NE(countLines(log(), "[信息]未安装任何文件"), 0u);
    }
}

TEST_F(SignedUpdate, AMalformedKeyRefusesTheUpdateBeforeAnyRequest) {
    for (const std::string& key :
         {std::string("not a key"), publicKey.substr(0, 43), std::string()}) {
        SCOPED_TRACE(key);
        useKey(key.empty() ? " " : key);
        fs::remove_all(updater->dir() + "Update");
        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForLog("[错误]ZulUpdate.Ini中的PublicKey不是有效的公钥", 30s))
            << updater->output();
        EXPECT_FALSE(updater->waitForExit(300ms)) << "the window stays open";
        updater->kill();
        EXPECT_EQ(countLines(log(), "版本为最新,不需要更新..."), 0u);
    }
    EXPECT_EQ(nginx.accessLog(), "");
}

TEST_F(SignedUpdate, WithoutAKeyNothingChangesAndNoSignatureIsAskedFor) {
    useKey("");
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "version 1.2.3.4\n");
    EXPECT_EQ(nginx.accessLog().find(".sig"), std::string::npos);
    EXPECT_EQ(readFile(updater->dir() + "ZulUpdate.Ini").find("PublicKey"), std::string::npos);
}

}  // namespace

// A bytes-only signature (a tree without release records, allowed by the shop) that the server
// cannot give for now (its address leads to a closed port) says nothing about the package: the
// run ends by itself as a network failure, the finished package stays, and the next run asks only
// for the signature again.
TEST_F(SignedUpdate, ASignatureThatCannotBeFetchedKeepsThePackageForTheNextRun) {
    const auto unattended = [&] {
        updater->writeOptions({{"HttpServer", nginx.baseUrl() + "update/"},
                               {"UpdateType", "Client"},
                               {"IfResume", "1"},
                               {"NeedCommit", "0"},
                               {"UnattendedGraceSeconds", "1"},
                               {"PublicKey", publicKey},
                               {"AllowBytesOnlySignatures", "1"}});
    };
    fs::remove(tree.updateDir() + "1.2.3.4/client.rar.release");
    fs::remove(tree.updateDir() + "1.2.3.4/client.rar.release.sig");
    nginx.stop();
    nginx.addRedirect("/update/1.2.3.4/client.rar.sig",
                      "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/");
    nginx.start();
    unattended();
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    ASSERT_TRUE(updater->waitForCaller(10s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 4) << updater->output();
    const std::string record = readFile(updater->dir() + "Update/ZulUpdate.status");
    EXPECT_NE(record.find("Result=network or server"), std::string::npos) << record;
    // Its status is whatever the redirection left (no answer at its end).
    const size_t lastLine = record.find("LastLine=[错误]无法取得签名文件(");
    EXPECT_NE(lastLine, std::string::npos) << record;
    EXPECT_EQ(record.find("client.rar.sig", lastLine), record.find("\r\n", lastLine) - 14)
        << record;
    EXPECT_EQ(countLines(log(), "[信息]下载的文件已保留, 下次更新时重新获取签名:" + local()), 1u);
    EXPECT_TRUE(fs::exists(local()));
    EXPECT_FALSE(fs::exists(updater->dir() + "readme.txt"));

    nginx.stop();
    nginx.addRedirect("", "");
    nginx.start();
    unattended();
    fs::remove(updater->dir() + "Update/ZulUpdate.status");  // no back-off for the retry
    fs::remove(dir.file("caller.args"));
    const size_t before = nginx.accessLog().size();
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0) << updater->output();
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "version 1.2.3.4\n");
    const std::string later = nginx.accessLog().substr(before);
    EXPECT_EQ(later.find("/1.2.3.4/client.rar "), std::string::npos) << later;
    EXPECT_NE(later.find("/1.2.3.4/client.rar.sig "), std::string::npos) << later;
}
