// Differential updates end to end: trees laid out by the installed zul-publish (version 1.0.0.1,
// then 1.0.0.2 with a patch), served by nginx, and the installed updater bringing an
// installation of 1.0.0.1 to 1.0.0.2. What nginx served tells what was fetched; every road, the
// fallbacks included, must end with exactly version 1.0.0.2 installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "immutable_path.h"
#include "installation.h"
#include "nginx_server.h"
#include "program_mode.h"
#include "running_program.h"
#include "small_file_system.h"
#include "temp_dir.h"
#include "update_tree.h"
#include "updater_run.h"

using namespace zul::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

Files versionOne() {
    return {{"bin/app.so", patternBytes(700 * 1024, 1)},
            {"bin/lib.so", patternBytes(500 * 1024, 2)},
            {"data/big.dat", patternBytes(2 * 1024 * 1024, 3)},
            {"readme.txt", "version 1.0.0.1\n"}};
}

Files versionTwo() {
    Files files = versionOne();
    files["bin/lib.so"].replace(100000, 64, patternBytes(64, 9));  // a patch from 1.0.0.1
    files["readme.txt"] = "version 1.0.0.2\n";
    files["data/new.txt"] = "a file new in 1.0.0.2\n";
    return files;
}

// Bytes nginx sent for a path: "<status>" -> body bytes, from the ranges log format.
std::map<std::string, uint64_t> servedBytes(const std::string& accessLog, const std::string& path) {
    std::map<std::string, uint64_t> served;
    std::istringstream lines(accessLog);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string method, target, protocol, status;
        uint64_t bytes = 0;
        fields >> method >> target >> protocol >> status >> bytes;
        if (target == path) served[status] += bytes;
    }
    return served;
}

class DifferentialUpdate : public ::testing::Test {
protected:
    TempDir dir;
    UpdateTree tree{dir.file("www")};
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<InstalledUpdater> updater;
    const std::string packagePath = "/update/1.0.0.2/client.rar";

    void SetUp() override {
        updater = std::make_unique<InstalledUpdater>(dir.dir());
        tree.setUpdaterVersion(ZUL_UPDATER_VERSION);
        publishVersion("1.0.0.1", versionOne());
        publishVersion("1.0.0.2", versionTwo());
        installFiles(versionOne());
        startNginx([](NginxServer&) {});
        useOptions(false);
    }

    void startNginx(const std::function<void(NginxServer&)>& configure) {
        nginx.reset();
        nginx = std::make_unique<NginxServer>(dir.file("www"));
        nginx->logRangeHeaders();
        nginx->addRateLimitedLocation("/slow/", "64k");
        configure(*nginx);
        nginx->start();
    }

    RunResult publisher(const QStringList& arguments) const {
        return runProgram(updater->dir() + "zul-publish", arguments, updaterEnvironment(dir.dir()),
                          60000);
    }
    // Version 1.0.0.2 signed with a new key into the unsigned tree; `publicKey` as a shop holds it.
    void publishSignedVersionTwo(std::string& publicKey) {
        const RunResult keygen = publisher({"keygen", QString::fromStdString(dir.file("key.pem")),
                                            QString::fromStdString(dir.file("key.pub"))});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.output;
        publicKey = readFile(dir.file("key.pub"));
        publicKey.pop_back();
        publishVersion("1.0.0.2", versionTwo(),
                       {"--key", QString::fromStdString(dir.file("key.pem")), "--mixed-signing"});
    }
    void publishVersion(const std::string& version, const Files& files,
                        const QStringList& extra = {}) {
        const std::string folder = dir.file("source-" + version);
        for (const auto& [name, bytes] : files) {
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            writeFile(folder + "/" + name, bytes);
            if (name.starts_with("bin/program"))
                fs::permissions(
                    folder + "/" + name,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
        }
        QStringList arguments{QString::fromStdString(tree.updateDir())};
        // Cases publish version 2 again over the one the fixture laid out.
        arguments << extra << "--replace"
                  << "--package" << QString::fromStdString(version) << "client"
                  << QString::fromStdString(folder);
        const RunResult result = publisher(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    void installFiles(const Files& files) const {
        for (const auto& [name, bytes] : files) {
            fs::create_directories(fs::path(updater->dir() + name).parent_path());
            writeFile(updater->dir() + name, bytes);
        }
    }
    void useOptions(bool resume, const std::string& server = "update/",
                    const std::string& publicKey = {}) const {
        std::map<std::string, std::string> keys{{"HttpServer", nginx->baseUrl() + server},
                                                {"UpdateType", "Client"},
                                                {"IfResume", resume ? "1" : "0"},
                                                {"PartCount", "5"},
                                                {"NeedCommit", "0"}};
        if (!publicKey.empty()) keys["PublicKey"] = publicKey;
        updater->writeOptions(keys);
    }

    void runUpdate() {
        updater->start({"1.0.0.2", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForExit(90s)) << updater->output();
        ASSERT_TRUE(updater->waitForCaller(10s)) << updater->output();
    }
    void expectVersionTwoInstalled() const {
        for (const auto& [name, bytes] : versionTwo())
            EXPECT_TRUE(readFile(updater->dir() + name) == bytes) << name;
    }
    std::string manifestUrl() const { return nginx->baseUrl() + "update/1.0.0.2/client.rar"; }
    std::map<std::string, uint64_t> served() const {
        return servedBytes(nginx->accessLog(), packagePath);
    }
    uint64_t packageSize() const { return fs::file_size(tree.updateDir() + "1.0.0.2/client.rar"); }
    std::vector<std::string> log() const { return updater->logTexts(); }
};

}  // namespace

// The unpacking leaves an installed file that already holds its entry in place (the same file,
// not written again) unless its permissions differ from the entry's.
TEST_F(DifferentialUpdate, InstalledFilesAndAPatchRebuildThePackage) {
    const auto inode = [this](const char* name) {
        struct stat status {};
        EXPECT_EQ(::stat((updater->dir() + name).c_str(), &status), 0) << name;
        return status.st_ino;
    };
    fs::permissions(updater->dir() + "data/big.dat",
                    fs::perms::owner_read | fs::perms::owner_write);
    const ino_t app = inode("bin/app.so"), big = inode("data/big.dat"), lib = inode("bin/lib.so");
    runUpdate();
    expectVersionTwoInstalled();
    EXPECT_TRUE(linesInOrder(
        log(), {"[信息]服务器提供升级包清单, 用本机文件重建升级包, 只下载变化的部分",
                "[信息]重建升级包: 共5个文件, 本机已有2个, 补丁生成1个, 从服务器下载2个",
                "开始解压升级包文件...", "[信息]本机文件与升级包相同, 未重新写入:1个",
                "解压升级包成功."}));
    EXPECT_EQ(inode("bin/app.so"), app);
    EXPECT_NE(inode("data/big.dat"), big);
    EXPECT_NE(inode("bin/lib.so"), lib);
    EXPECT_EQ(fs::status(updater->dir() + "data/big.dat").permissions(),
              fs::status(updater->dir() + "bin/app.so").permissions());
    EXPECT_EQ(countLines(log(), "正在替换文件:" + updater->dir() + "bin/app.so"), 0u);
    EXPECT_EQ(countLines(log(), "正在替换文件:" + updater->dir() + "data/big.dat"), 1u);
    EXPECT_EQ(countLines(log(), "文件【" + manifestUrl() + "】下载中..."), 0u);
    const auto bytes = served();
    EXPECT_EQ(bytes.count("200"), 0u) << nginx->accessLog();
    EXPECT_LT(bytes.at("206"), 4096u) << "the new small file only";
    EXPECT_TRUE(fs::exists(updater->dir() + "Update/1.0.0.2client.rar.manifest"));
}

// A program running from a file that the package holds unchanged is ended and its file replaced,
// as for any file the unpacking replaces: no old version keeps running beside the new files.
TEST_F(DifferentialUpdate, AProgramRunningFromAnUnchangedFileIsEndedAllTheSame) {
    const std::string program = updater->dir() + "bin/program";
    copySleepProgram(program);
    fs::permissions(program, fs::perms(0755) & ~fs::perms(zul::currentUmask()));
    Files two = versionTwo();
    two["bin/program"] = readFile(program);
    publishVersion("1.0.0.2", two);
    RunningProgram running(program);
    runUpdate();
    expectVersionTwoInstalled();
    EXPECT_TRUE(running.killedBySigkill());
    EXPECT_TRUE(linesInOrder(log(), {"[信息]重建升级包: 共6个文件, 本机已有3个, 补丁生成1个, "
                                     "从服务器下载2个",
                                     "正在替换文件:" + program, "文件进程正在运行中:" + program,
                                     "结束文件进程:" + program + " 成功",
                                     "[信息]本机文件与升级包相同, 未重新写入:2个"}));
}

// A manifest whose entry names do not match its package (two files' names swapped) still
// rebuilds the right package, whose pieces it describes by offset; the unpacking must not leave
// an installed file in place because the manifest named it: the files end up as the package has
// them.
TEST_F(DifferentialUpdate, AManifestWithSwappedNamesLeavesNoWrongFileInPlace) {
    Files one = versionOne(), two = versionTwo();
    one["swap/x.bin"] = two["swap/y.bin"] = patternBytes(300 * 1024, 5);
    one["swap/y.bin"] = two["swap/x.bin"] = patternBytes(300 * 1024, 6);
    publishVersion("1.0.0.2", two);
    installFiles(one);
    const std::string manifestFile = tree.updateDir() + "1.0.0.2/client.rar.manifest";
    std::string text = readFile(manifestFile);
    const size_t x = text.find("\tswap/x.bin\n"), y = text.find("\tswap/y.bin\n");
    ASSERT_NE(x, std::string::npos);
    ASSERT_NE(y, std::string::npos);
    text[x + 6] = 'y';
    text[y + 6] = 'x';
    writeFile(manifestFile, text);
    runUpdate();
    EXPECT_TRUE(readFile(updater->dir() + "swap/x.bin") == two["swap/x.bin"]);
    EXPECT_TRUE(readFile(updater->dir() + "swap/y.bin") == two["swap/y.bin"]);
    EXPECT_TRUE(
        linesInOrder(log(), {"[信息]重建升级包: 共7个文件, 本机已有4个, 补丁生成1个, "
                             "从服务器下载2个",
                             "正在替换文件:" + updater->dir() + "swap/x.bin",
                             "正在替换文件:" + updater->dir() + "swap/y.bin", "解压升级包成功."}));
}

// An installation that already holds every file asks for no byte of the package: the archive
// headers come with the manifest.
TEST_F(DifferentialUpdate, AnIdenticalInstallationFetchesNothingOfThePackage) {
    installFiles(versionTwo());
    runUpdate();
    expectVersionTwoInstalled();
    EXPECT_TRUE(linesInOrder(
        log(), {"[信息]重建升级包: 共5个文件, 本机已有5个, 补丁生成0个, 从服务器下载0个"}));
    std::istringstream lines(nginx->accessLog());
    std::string line;
    uint64_t packageRequests = 0;
    while (std::getline(lines, line))
        if (line.find(packagePath + " ") != std::string::npos) ++packageRequests;
    EXPECT_EQ(packageRequests, 0u) << nginx->accessLog();
}

TEST_F(DifferentialUpdate, AModifiedInstalledFileCostsItsOwnBytes) {
    std::string big = versionOne().at("data/big.dat");
    big[12345] ^= 0x40;
    writeFile(updater->dir() + "data/big.dat", big);
    runUpdate();
    expectVersionTwoInstalled();
    const uint64_t bytes = served().at("206");
    EXPECT_GE(bytes, 2u * 1024 * 1024);
    EXPECT_LT(bytes, 2u * 1024 * 1024 + 64 * 1024);
}

// Each fault of the server's side ends in version 1.0.0.2 by another road: the patch's entry by
// range, the whole package by the download.
TEST_F(DifferentialUpdate, DamagedPatchesLyingManifestsAndIgnoredRangesFallBack) {
    const std::string manifestFile = tree.updateDir() + "1.0.0.2/client.rar.manifest";
    const std::string truthful = readFile(manifestFile);
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::string line;
        bool wholeDownload;
    } cases[] = {
        {"a damaged patch",
         [&] {
             for (const auto& patch :
                  fs::directory_iterator(tree.updateDir() + "1.0.0.2/client.rar.patches")) {
                 std::string bytes = readFile(patch.path().string());
                 bytes[bytes.size() / 2] ^= 0x11;
                 writeFile(patch.path().string(), bytes);
             }
         },
         "[信息]补丁无法使用, 已改为从服务器下载:1个", false},
        {"a wrong package digest",
         [&] {
             std::string text = truthful;
             const size_t at = text.find("package\t");
             const size_t digest = text.find('\t', at + 8) + 1;
             text[digest] = text[digest] == 'a' ? 'b' : 'a';
             writeFile(manifestFile, text);
         },
         "[信息]无法重建升级包(the rebuilt package's SHA-256 differs from the manifest's), "
         "下载完整升级包",
         true},
        {"an entry said to lie one byte later",
         [&] {
             std::istringstream lines(truthful);
             std::ostringstream shifted;
             std::string line;
             int piece = 0;
             while (std::getline(lines, line)) {
                 // The carried header bytes no longer fit the pieces: such a manifest has none.
                 if (line.rfind("bytes\t", 0) == 0) continue;
                 if (line.rfind("piece\t", 0) == 0) {
                     std::istringstream fields(line.substr(6));
                     uint64_t offset = 0, size = 0;
                     std::string rest;
                     fields >> offset >> size;
                     std::getline(fields, rest);
                     // The first entry moves one byte later, the headers around it follow.
                     if (piece == 0) ++size;
                     if (piece == 1) ++offset;
                     if (piece == 2) {
                         ++offset;
                         --size;
                     }
                     line = "piece\t" + std::to_string(offset) + "\t" + std::to_string(size) + rest;
                     ++piece;
                 }
                 shifted << line << "\n";
             }
             writeFile(manifestFile, shifted.str());
         },
         "[信息]无法重建升级包(the rebuilt package's SHA-256 differs from the manifest's), "
         "下载完整升级包",
         true},
        {"an entry listed twice",
         [&] {
             std::string text = truthful;
             const size_t lib = text.find("\tbin/lib.so\n");
             ASSERT_NE(lib, std::string::npos);
             text.replace(lib, 12, "\tbin/app.so\n");
             writeFile(manifestFile, text);
         },
         "[信息]升级包清单无法使用(entry \"bin/app.so\" listed twice), 下载完整升级包", true},
        {"a server that ignores ranges",
         [&] { startNginx([](NginxServer& server) { server.ignoreRangesWithoutIfRange(); }); },
         "[信息]无法重建升级包(the server ignores byte ranges (answered 200 to a range request)),"
         " 下载完整升级包",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publishVersion("1.0.0.2", versionTwo());
        installFiles(versionOne());
        fs::remove_all(updater->dir() + "Update");
        fs::remove(dir.file("caller.args"));
        c.arrange();
        useOptions(false);
        runUpdate();
        expectVersionTwoInstalled();
        EXPECT_TRUE(linesInOrder(log(), {c.line, "开始解压升级包文件...", "解压升级包成功."}))
            << c.what;
        EXPECT_EQ(countLines(log(), "文件【" + manifestUrl() + "】下载中..."),
                  c.wholeDownload ? 1u : 0u);
        startNginx([](NginxServer&) {});
    }
}

// A package kept in the download folder from the update before serves the entries the
// installation lacks; after the update only the package just installed stays there.
TEST_F(DifferentialUpdate, AKeptPackageServesAndOldPackagesAreRemovedAfterwards) {
    const std::string update = updater->dir() + "Update/";
    fs::create_directories(update);
    fs::copy_file(tree.updateDir() + "1.0.0.1/client.rar", update + "1.0.0.1client.rar");
    fs::copy_file(tree.updateDir() + "1.0.0.1/client.rar.manifest",
                  update + "1.0.0.1client.rar.manifest");
    writeFile(update + "1.0.0.1client.rar.down", "[Complete]\r\nCompleted=1\r\n");
    writeFile(update + "1.0.0.0client.rar", "an older package");
    fs::remove(updater->dir() + "bin/app.so");
    runUpdate();
    expectVersionTwoInstalled();
    EXPECT_TRUE(linesInOrder(
        log(), {"[信息]重建升级包: 共5个文件, 本机已有2个, 补丁生成1个, 从服务器下载2个",
                "解压升级包成功.", "[信息]已删除旧版本的升级包文件:1.0.0.1client.rar"}));
    EXPECT_LT(served().at("206"), 4096u) << "bin/app.so came from the kept package";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(update))
        if (entry.path().extension() != ".Log") left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The shop's identity, the lock and the update's rollback set stay beside the status record.
    EXPECT_EQ(left, (std::vector<std::string>{"1.0.0.2client.rar", "1.0.0.2client.rar.manifest",
                                              "ZulUpdate.id", "ZulUpdate.lock",
                                              "ZulUpdate.rollback", "ZulUpdate.status"}));
}

// With a PublicKey the manifest is used only with the publisher's signature: a signed one leads
// to the rebuild (and the rebuilt package is checked against its own signature), a wrong one
// refuses the run as a wrong package signature does.
TEST_F(DifferentialUpdate, TheManifestMustCarryThePublishersSignature) {
    std::string publicKey;
    ASSERT_NO_FATAL_FAILURE(publishSignedVersionTwo(publicKey));
    useOptions(false, "update/", publicKey);
    runUpdate();
    expectVersionTwoInstalled();
    EXPECT_TRUE(linesInOrder(
        log(), {"[信息]签名验证通过:" + manifestUrl() + ".manifest.sig",
                "[信息]服务器提供升级包清单, 用本机文件重建升级包, 只下载变化的部分",
                "[信息]签名验证通过:" + manifestUrl() + ".release", "解压升级包成功."}));

    fs::remove_all(updater->dir() + "Update");
    installFiles(versionOne());
    const std::string signature = tree.updateDir() + "1.0.0.2/client.rar.manifest.sig";
    std::string bytes = readFile(signature);
    bytes[10] ^= 0x01;
    writeFile(signature, bytes);
    const auto servedBefore = served();
    updater->start({"1.0.0.2", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForLog("[信息]升级包清单未通过签名验证, 未安装任何文件", 60s))
        << updater->output();
    EXPECT_FALSE(updater->waitForExit(500ms)) << "the window stays open";
    updater->kill();
    EXPECT_TRUE(linesInOrder(
        log(), {"[错误]签名验证失败, 文件不是发布者签名的文件:" + manifestUrl() + ".manifest"}));
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "version 1.0.0.1\n");
    EXPECT_EQ(served(), servedBefore) << "no byte of the package was asked for";
}

// A manifest answer that says it is encoded is not the manifest's bytes: no manifest, not a forged
// one. Even a signed shop then downloads the whole package, checked against its signed release
// record.
TEST_F(DifferentialUpdate, AnEncodedManifestAnswerFallsBackEvenInASignedShop) {
    std::string publicKey;
    ASSERT_NO_FATAL_FAILURE(publishSignedVersionTwo(publicKey));
    // As a server that compresses what it sends, whatever the client asked for: the bytes are
    // gzip's, which the manifest's signature does not cover.
    const std::string manifestFile = tree.updateDir() + "1.0.0.2/client.rar.manifest";
    ASSERT_EQ(std::system(("gzip -n -c '" + manifestFile + "' > '" + manifestFile + ".gz' && mv '" +
                           manifestFile + ".gz' '" + manifestFile + "'")
                              .c_str()),
              0);
    startNginx([](NginxServer& server) { server.encodeFilesEndingIn(".manifest"); });
    useOptions(false, "update/", publicKey);
    runUpdate();
    EXPECT_EQ(updater->exitCode(), 0);
    expectVersionTwoInstalled();
    EXPECT_TRUE(
        linesInOrder(log(), {"[信息]升级包清单无法使用(Content-Encoding: gzip), 下载完整升级包",
                             "文件【" + manifestUrl() + "】下载中...",
                             "[信息]签名验证通过:" + manifestUrl() + ".release", "解压升级包成功."}));
    EXPECT_EQ(countLines(log(), "[信息]升级包清单未通过签名验证, 未安装任何文件"), 0u);
}

// A run killed while it fetches ranges leaves what it received in the package file; the next
// run with resume on fetches only the rest.
TEST_F(DifferentialUpdate, ARunKilledWhileRebuildingResumesWithoutFetchingAgain) {
    std::string big = versionOne().at("data/big.dat");
    big[100] ^= 0x40;
    writeFile(updater->dir() + "data/big.dat", big);
    useOptions(true, "slow/update/");  // 64 KiB/s per connection
    updater->start({"1.0.0.2", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForLog("[信息]服务器提供升级包清单", 60s)) << updater->output();
    std::this_thread::sleep_for(1500ms);
    updater->kill();
    EXPECT_EQ(countLines(log(), "开始解压升级包文件..."), 0u) << "killed before the end";

    fs::remove(dir.file("caller.args"));
    useOptions(true);
    runUpdate();
    expectVersionTwoInstalled();
    const uint64_t second = served().at("206");
    EXPECT_LT(second, 2u * 1024 * 1024 - 128 * 1024) << "what the first run received stays";
}

namespace {

// Options of an automatic run that ends by itself one second after a failure.
void useUnattendedOptions(const InstalledUpdater& updater, const NginxServer& nginx,
                          const std::string& publicKey = {}) {
    std::map<std::string, std::string> keys{{"HttpServer", nginx.baseUrl() + "update/"},
                                            {"UpdateType", "Client"},
                                            {"IfResume", "1"},
                                            {"PartCount", "5"},
                                            {"NeedCommit", "0"},
                                            {"UnattendedGraceSeconds", "1"}};
    if (!publicKey.empty()) keys["PublicKey"] = publicKey;
    updater.writeOptions(keys);
}

}  // namespace

// Faults of the machine end the rebuild's run as a local failure, never by the whole package's
// download onto the same disk: a package file that cannot be written, a download folder too small
// for the package (found before anything is fetched). Once mended, the next run installs.
TEST_F(DifferentialUpdate, ALocalFaultEndsTheRebuildWithoutTheWholeDownload) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    ZUL_REQUIRE_SMALL_FILE_SYSTEM();
    useUnattendedOptions(*updater, *nginx);
    const std::string update = updater->dir() + "Update/";
    const std::string local = update + "1.0.0.2client.rar";
    const struct {
        const char* name;
        std::function<std::shared_ptr<void>()> fault;
        std::string line;  // the log line starts with it
    } cases[] = {
        {"a package file that refuses writes",
         [&] {
             fs::create_directories(update);
             writeFile(local, "an earlier run's start");
             return std::make_shared<ImmutablePath>(local);
         },
         "[错误]没有写入权限, 无法写入升级包:" + local},
        {"a download folder too small for the package",
         [&] {
             fs::remove_all(update);
             return std::make_shared<SmallFileSystem>(update, 2 * 1024 * 1024);
         },
         "[错误]磁盘空间不足, 无法下载升级包: " + update + " 需要"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto servedBefore = served();
        {
            const std::shared_ptr<void> fault = c.fault();
            runUpdate();
            EXPECT_EQ(updater->exitCode(), 6) << updater->output();
            const std::string record = readFile(update + "ZulUpdate.status");
            EXPECT_NE(record.find("Result=local files"), std::string::npos) << record;
            EXPECT_NE(record.find("LastLine=" + c.line), std::string::npos) << record;
        }
        EXPECT_EQ(served(), servedBefore) << "no byte of the package was asked for";
        EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "version 1.0.0.1\n");

        fs::remove(update + "ZulUpdate.status");  // no back-off for the retry
        fs::remove(dir.file("caller.args"));
        runUpdate();
        EXPECT_EQ(updater->exitCode(), 0) << updater->output();
        expectVersionTwoInstalled();
        fs::remove_all(update);
        installFiles(versionOne());
    }
}

// A run that fails after the rebuild (here the unpacking: a folder refuses the new file) keeps
// the rebuilt package; the next run finds every piece in place, asks the server for nothing, and
// leaves the unchanged installed files in place as the first run would have.
TEST_F(DifferentialUpdate, ARunAfterAFailedUnpackingKeepsTheRebuildsEconomy) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    useUnattendedOptions(*updater, *nginx);
    {
        ImmutablePath locked(updater->dir() + "data");
        runUpdate();
    }
    EXPECT_EQ(updater->exitCode(), 6) << updater->output();
    EXPECT_TRUE(
        linesInOrder(log(), {"解压升级包失败,错误:写入失败", "[错误]解压失败的文件:data/new.txt"}));
    const auto servedFirst = served();
    ASSERT_EQ(servedFirst.count("200"), 0u) << nginx->accessLog();

    fs::remove(updater->dir() + "Update/ZulUpdate.status");
    fs::remove(dir.file("caller.args"));
    const size_t linesBefore = log().size();
    runUpdate();
    EXPECT_EQ(updater->exitCode(), 0) << updater->output();
    expectVersionTwoInstalled();
    const std::vector<std::string> all = log();
    const std::vector<std::string> second(all.begin() + static_cast<long>(linesBefore), all.end());
    EXPECT_TRUE(linesInOrder(
        second, {"[信息]重建升级包: 共5个文件, 本机已有5个, 补丁生成0个, 从服务器下载0个",
                 "[信息]本机文件与升级包相同, 未重新写入:2个", "解压升级包成功."}));
    EXPECT_EQ(countLines(second, "正在替换文件:" + updater->dir() + "bin/app.so"), 0u);
    EXPECT_EQ(served(), servedFirst) << "the second run fetched nothing";
}

// A manifest signature the server cannot give for now (its address leads to a closed port) says
// nothing about the manifest: the run ends by itself as a network failure before any byte of the
// package is asked for, and nothing is installed.
TEST_F(DifferentialUpdate, AManifestSignatureThatCannotBeFetchedEndsTheRunAsANetworkFailure) {
    std::string publicKey;
    ASSERT_NO_FATAL_FAILURE(publishSignedVersionTwo(publicKey));
    const int closedPort = freeLoopbackPort();
    startNginx([&](NginxServer& server) {
        server.addRedirect("/update/1.0.0.2/client.rar.manifest.sig",
                           "http://127.0.0.1:" + std::to_string(closedPort) + "/");
    });
    useUnattendedOptions(*updater, *nginx, publicKey);
    runUpdate();
    EXPECT_EQ(updater->exitCode(), 4) << updater->output();
    const std::string record = readFile(updater->dir() + "Update/ZulUpdate.status");
    EXPECT_NE(record.find("Result=network or server"), std::string::npos) << record;
    EXPECT_NE(record.find("LastLine=[错误]无法取得签名文件("), std::string::npos) << record;
    EXPECT_EQ(countLines(log(), "[信息]升级包清单未通过签名验证, 未安装任何文件"), 0u);
    EXPECT_TRUE(served().empty()) << nginx->accessLog();
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "version 1.0.0.1\n");
}

// Version 1.0.0.2 published again without two files of 1.0.0.1: the one still as shipped goes
// with the placement, the one the shop changed stays with a line, and a file of the shop's own
// stays. A placement that fails (an immutable file) puts the dropped file back with the rest.
TEST_F(DifferentialUpdate, FilesTheReleaseNoLongerShipsGoUnlessTheShopChangedThem) {
    Files dropping = versionTwo();
    dropping.erase("bin/app.so");
    dropping.erase("data/big.dat");
    fs::remove_all(dir.file("source-1.0.0.2"));
    publishVersion("1.0.0.2", dropping);
    writeFile(updater->dir() + "data/big.dat", "changed by the shop");
    writeFile(updater->dir() + "bin/mine.txt", "the shop's own file");
    const std::string app = updater->dir() + "bin/app.so";

    if (immutableAttributeUnavailable().empty()) {
        {
            ImmutablePath locked(updater->dir() + "readme.txt");
            updater->start({"1.0.0.2", QString::fromStdString(updater->caller())});
            ASSERT_TRUE(updater->waitForExit(90s)) << updater->output();
        }
        EXPECT_TRUE(readFile(app) == versionOne().at("bin/app.so")) << "back with the old files";
        EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "version 1.0.0.1\n");
        EXPECT_EQ(countLines(log(), "[信息]已删除新版本不再包含的文件:"), 0u);
        EXPECT_TRUE(linesInOrder(log(), {"解压升级包失败,错误:写入失败"}));
        fs::remove(updater->dir() + "Update/ZulUpdate.status");  // no back-off for the retry
    }
    runUpdate();
    for (const auto& [name, bytes] : dropping)
        EXPECT_TRUE(readFile(updater->dir() + name) == bytes) << name;
    EXPECT_FALSE(fs::exists(app));
    EXPECT_EQ(readFile(updater->dir() + "data/big.dat"), "changed by the shop");
    EXPECT_EQ(readFile(updater->dir() + "bin/mine.txt"), "the shop's own file");
    EXPECT_TRUE(linesInOrder(log(), {"开始解压升级包文件...",
                                     "[信息]保留本机修改过的文件(新版本已不再包含):data/big.dat",
                                     "解压升级包成功.", "[信息]已删除新版本不再包含的文件:1个"}));
}
