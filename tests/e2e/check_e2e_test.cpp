// "ZulUpdate --check" end to end: trees laid out by the installed zul-publish (version 1.0.0.1,
// then 1.0.0.2 with a patch and a file dropped), served by nginx, and the installed updater
// asked where an installation stands. Every check must leave the installation exactly as it was
// (names, sizes, times, modes; Update/ included, so no lock, log, record or state file) and fetch
// no byte of a package or patch; its figures must be what a real update then fetches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <filesystem>
#include <map>
#include <sstream>

#include "installation.h"
#include "instance_lock.h"
#include "nginx_server.h"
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
            {"old.txt", "a file 1.0.0.2 no longer ships\n"},
            {"readme.txt", "version 1.0.0.1\n"}};
}

Files versionTwo() {
    Files files = versionOne();
    files.erase("old.txt");
    files["bin/lib.so"].replace(100000, 64, patternBytes(64, 9));  // a patch from 1.0.0.1
    files["readme.txt"] = "version 1.0.0.2\n";
    files["data/new.txt"] = "a file new in 1.0.0.2\n";
    return files;
}

struct CheckRun {
    int exitCode = -1;
    std::vector<std::string> out;  // standard output, line by line
    std::string err;
    std::string all() const {
        std::string text;
        for (const std::string& line : out) text += line + "\n";
        return text + "--- stderr:\n" + err;
    }
    bool has(const std::string& line) const {
        return std::find(out.begin(), out.end(), line) != out.end();
    }
    // The number of bytes a line starting with `start` names ("...(N字节)" or "N字节").
    uint64_t bytesIn(const std::string& start) const {
        for (const std::string& line : out) {
            if (line.rfind(start, 0) != 0) continue;
            const size_t unit = line.find("字节");
            size_t digits = unit;
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1])))
                --digits;
            if (unit != std::string::npos && digits < unit)
                return std::stoull(line.substr(digits, unit - digits));
        }
        ADD_FAILURE() << "no line starts with " << start << "\n" << all();
        return 0;
    }
};

// Every name below the folder with its type, size, modification time and mode.
std::string listing(const std::string& folder) {
    std::ostringstream text;
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        std::ostringstream line;
        line << std::oct << status.st_mode << std::dec << " " << status.st_size << " "
             << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec;
        entries[entry.path().string()] = line.str();
    }
    for (const auto& [name, facts] : entries) text << name << " " << facts << "\n";
    return text.str();
}

class Check : public ::testing::Test {
protected:
    TempDir dir;
    UpdateTree tree{dir.file("www")};
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<InstalledUpdater> updater;
    const std::string packagePath = "/update/1.0.0.2/client.rar";
    std::string publicKey;

    void SetUp() override {
        updater = std::make_unique<InstalledUpdater>(dir.dir());
        tree.setUpdaterVersion(ZUL_UPDATER_VERSION);
        publishVersion("1.0.0.1", versionOne());
        publishVersion("1.0.0.2", versionTwo());
        nginx = std::make_unique<NginxServer>(dir.file("www"));
        nginx->logRangeHeaders();
        nginx->start();
        useOptions();
    }

    RunResult publisher(const QStringList& arguments) const {
        return runProgram(updater->dir() + "zul-publish", arguments, updaterEnvironment(dir.dir()),
                          60000);
    }
    void publishVersion(const std::string& version, const Files& files,
                        const QStringList& extra = {}) {
        const std::string folder = dir.file("source-" + version);
        fs::remove_all(folder);
        for (const auto& [name, bytes] : files) {
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            writeFile(folder + "/" + name, bytes);
        }
        QStringList arguments{QString::fromStdString(tree.updateDir())};
        arguments << extra << "--replace"
                  << "--package" << QString::fromStdString(version) << "client"
                  << QString::fromStdString(folder);
        const RunResult result = publisher(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // Version 1.0.0.2 signed with a new key; the shop holds the key.
    void signVersionTwo() {
        const RunResult keygen = publisher({"keygen", QString::fromStdString(dir.file("key.pem")),
                                            QString::fromStdString(dir.file("key.pub"))});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.output;
        publicKey = readFile(dir.file("key.pub"));
        publicKey.pop_back();
        publishVersion("1.0.0.2", versionTwo(),
                       {"--key", QString::fromStdString(dir.file("key.pem")), "--mixed-signing"});
        useOptions();
    }
    void useOptions() const {
        std::map<std::string, std::string> keys{{"HttpServer", nginx->baseUrl() + "update/"},
                                                {"UpdateType", "Client"},
                                                {"IfResume", "0"},
                                                {"PartCount", "5"},
                                                {"NeedCommit", "0"}};
        if (!publicKey.empty()) keys["PublicKey"] = publicKey;
        updater->writeOptions(keys);
    }
    // The installation holds `files` (and nothing else of the package) and records `version`.
    void install(const Files& files, const std::string& version) const {
        for (const auto& [name, bytes] : versionOne()) fs::remove(updater->dir() + name);
        for (const auto& [name, bytes] : versionTwo()) fs::remove(updater->dir() + name);
        for (const auto& [name, bytes] : files) {
            fs::create_directories(fs::path(updater->dir() + name).parent_path());
            writeFile(updater->dir() + name, bytes);
        }
        writeFile(updater->dir() + "ZulUpdate.installed", "version\t" + version + "\n");
    }

    // The check, with the proof that it changed nothing and fetched no package or patch bytes.
    CheckRun check(const QStringList& versions = {"1.0.0.2"}) {
        const std::string before = listing(updater->dir());
        const size_t logStart = nginx->accessLog().size();
        QProcess process;
        process.setProcessEnvironment(updaterEnvironment(dir.dir()));
        process.start(QString::fromStdString(updater->dir() + "ZulUpdate"),
                      QStringList{"--check"} + versions);
        CheckRun run;
        EXPECT_TRUE(process.waitForFinished(60000));
        run.exitCode = process.exitCode();
        std::istringstream out(process.readAllStandardOutput().toStdString());
        for (std::string line; std::getline(out, line);) run.out.push_back(line);
        run.err = process.readAllStandardError().toStdString();
        EXPECT_EQ(listing(updater->dir()), before) << "the check changed the installation";
        std::istringstream requests(nginx->accessLog().substr(logStart));
        for (std::string line; std::getline(requests, line);) {
            std::istringstream fields(line);
            std::string method, target;
            fields >> method >> target;
            EXPECT_FALSE(method != "HEAD" &&
                         (target == packagePath || target.starts_with(packagePath + ".patches/")))
                << "the check fetched package bytes: " << line;
        }
        return run;
    }
    size_t requestsOf(const std::string& method, const std::string& target) const {
        std::istringstream lines(nginx->accessLog());
        size_t count = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(method + " " + target + " ")) ++count;
        return count;
    }
    // Bytes nginx sent for `target`, or for every target below it when it ends in "/".
    uint64_t served(const std::string& prefix) const {
        std::istringstream lines(nginx->accessLog());
        uint64_t total = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string method, target, protocol, status;
            uint64_t bytes = 0;
            fields >> method >> target >> protocol >> status >> bytes;
            if (method == "GET" &&
                (prefix.ends_with('/') ? target.starts_with(prefix) : target == prefix))
                total += bytes;
        }
        return total;
    }
    uint64_t packageSize() const { return fs::file_size(tree.updateDir() + "1.0.0.2/client.rar"); }
    void removeManifests() const {
        for (const char* suffix : {".manifest", ".manifest.sig"})
            fs::remove(tree.updateDir() + "1.0.0.2/client.rar" + suffix);
    }
};

}  // namespace

// The installation at the version, the same with files changed, and one a version behind; the
// last one's figures are what the update then fetches, patch and ranges alike.
TEST_F(Check, TellsIdenticalChangedAndOutdatedInstallationsApart) {
    install(versionTwo(), "1.0.0.2");
    const CheckRun identical = check();
    EXPECT_EQ(identical.exitCode, 0) << identical.all();
    EXPECT_EQ(identical.out.back(), "[信息]结果: 已是版本[1.0.0.2], 文件与发布的相同")
        << identical.all();
    EXPECT_TRUE(identical.has("[信息]本机已安装的版本:[1.0.0.2]")) << identical.all();
    EXPECT_EQ(identical.bytesIn("[信息]按范围下载:"), 0u);
    EXPECT_TRUE(identical.err.empty()) << identical.all();

    Files changed = versionTwo();
    changed["bin/app.so"][10] ^= 1;
    changed.erase("readme.txt");
    changed["old.txt"] = versionOne().at("old.txt");  // dropped, still as shipped
    install(changed, "1.0.0.2");
    const CheckRun differ = check();
    EXPECT_EQ(differ.exitCode, 21) << differ.all();
    for (const char* line : {"[信息]与发布的不同:bin/app.so", "[信息]本机缺少:readme.txt",
                             "[信息]新版本已不再包含, 更新时删除:old.txt"})
        EXPECT_TRUE(differ.has(line)) << line << "\n" << differ.all();
    EXPECT_TRUE(
        differ.out.back().starts_with("[信息]结果: 已是版本[1.0.0.2], 但3个文件与发布的不同"))
        << differ.all();
    EXPECT_EQ(differ.bytesIn("[信息]按范围下载:"),
              versionTwo().at("bin/app.so").size() + versionTwo().at("readme.txt").size());

    install(versionOne(), "1.0.0.1");
    const CheckRun outdated = check();
    EXPECT_EQ(outdated.exitCode, 20) << outdated.all();
    EXPECT_TRUE(outdated.out.back().starts_with(
        "[信息]结果: 需要更新, 本机版本[1.0.0.1], 目标版本[1.0.0.2]"))
        << outdated.all();
    EXPECT_TRUE(outdated.has(
        "[信息]更新时用本机文件重建升级包: 共5个文件, 本机已有2个, 补丁生成1个, 从服务器下载2个"))
        << outdated.all();
    const uint64_t ranges = outdated.bytesIn("[信息]按范围下载:");
    const uint64_t patches = outdated.bytesIn("[信息]补丁下载:");
    EXPECT_GT(patches, 0u);

    updater->start({"1.0.0.2", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForExit(90s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0) << updater->output();
    EXPECT_EQ(served(packagePath + ".patches/"), patches) << nginx->accessLog();
    EXPECT_EQ(served(packagePath), ranges) << nginx->accessLog();
    EXPECT_EQ(check().exitCode, 0);
}

// Without a manifest the files cannot be compared; the update fetches the whole package, whose
// size comes from the server's headers.
TEST_F(Check, WithoutAManifestTheWholePackageIsTheFetch) {
    removeManifests();
    install(versionOne(), "1.0.0.1");
    const CheckRun outdated = check();
    EXPECT_EQ(outdated.exitCode, 20) << outdated.all();
    EXPECT_EQ(outdated.bytesIn("[信息]更新时下载完整升级包:"), packageSize());
    EXPECT_EQ(requestsOf("HEAD", packagePath), 1u) << nginx->accessLog();

    install(versionOne(), "1.0.0.2");
    const CheckRun atVersion = check();
    EXPECT_EQ(atVersion.exitCode, 0) << atVersion.all();
    EXPECT_EQ(atVersion.out.back(), "[信息]结果: 已是版本[1.0.0.2], 没有升级包清单, 未比较文件")
        << atVersion.all();

    fs::remove(tree.updateDir() + "1.0.0.2/client.rar");
    const CheckRun gone = check();
    EXPECT_EQ(gone.exitCode, 4) << gone.all();
    EXPECT_NE(gone.err.find("[错误]无法取得升级包(404):"), std::string::npos) << gone.all();
}

// With a PublicKey the check trusts what a run trusts and refuses what it refuses, with its lines.
TEST_F(Check, ASignedReleaseIsCheckedAsARunChecksIt) {
    signVersionTwo();
    install(versionOne(), "1.0.0.1");
    const CheckRun signedRun = check();
    EXPECT_EQ(signedRun.exitCode, 20) << signedRun.all();
    const std::string base = nginx->baseUrl() + "update/1.0.0.2/client.rar";
    EXPECT_TRUE(signedRun.has("[信息]发布记录验证通过:" + base + ".release")) << signedRun.all();
    EXPECT_TRUE(signedRun.has("[信息]签名验证通过:" + base + ".manifest.sig")) << signedRun.all();

    const std::string manifestFile = tree.updateDir() + "1.0.0.2/client.rar.manifest";
    const std::string manifest = readFile(manifestFile);
    const struct {
        const char* what;
        std::function<void()> arrange;
        int exitCode;
        std::string line;
    } cases[] = {
        {"a manifest altered",
         [&] { writeFile(manifestFile, manifest.substr(0, manifest.size() - 1) + "\n\n"); }, 5,
         "[错误]签名验证失败, 文件不是发布者签名的文件:" + base + ".manifest"},
        {"a version older than the installed one",
         [&] {
             writeFile(manifestFile, manifest);
             install(versionOne(), "1.0.0.3");
         },
         5, "[错误]版本[1.0.0.2]低于本机的版本[1.0.0.3], 不安装比本机旧的版本"},
        {"no release record",
         [&] {
             install(versionOne(), "1.0.0.1");
             fs::rename(tree.updateDir() + "1.0.0.2/client.rar.release", dir.file("release"));
         },
         5, "[错误]无法取得发布记录(404):" + base + ".release"},
    };
    for (const auto& c : cases) {
        c.arrange();
        const CheckRun run = check();
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.all();
        EXPECT_NE(run.err.find(c.line), std::string::npos) << c.what << "\n" << run.all();
        EXPECT_TRUE(run.out.back().starts_with("[错误]结果: ")) << c.what << "\n" << run.all();
    }

    // Signed and without a manifest, the size is the record's: nothing of the package is asked.
    fs::rename(dir.file("release"), tree.updateDir() + "1.0.0.2/client.rar.release");
    removeManifests();
    const CheckRun whole = check();
    EXPECT_EQ(whole.exitCode, 20) << whole.all();
    EXPECT_EQ(whole.bytesIn("[信息]更新时下载完整升级包:"), packageSize());
    EXPECT_EQ(requestsOf("HEAD", packagePath), 0u) << nginx->accessLog();
}

// A check reads only: an updater running on the installation neither blocks it nor is blocked.
TEST_F(Check, AnswersWhileAnotherUpdaterHoldsTheLock) {
    install(versionTwo(), "1.0.0.2");
    const std::unique_ptr<zul::InstanceLock> held =
        zul::InstanceLock::tryAcquireFor(updater->dir());
    ASSERT_TRUE(held);
    const CheckRun run = check();
    EXPECT_EQ(run.exitCode, 0) << run.all();
    EXPECT_FALSE(zul::InstanceLock::tryAcquireFor(updater->dir())) << "the lock is still held";
}

TEST_F(Check, ABadCommandLineIsRefused) {
    for (const QStringList& versions :
         {QStringList{}, QStringList{"1.0.2"}, QStringList{"1.0.0.2", "x"},
          QStringList{"1.0.0.2", "7", "extra"}}) {
        const CheckRun run = check(versions);
        EXPECT_EQ(run.exitCode, 2) << versions.join(' ').toStdString() << "\n" << run.all();
        EXPECT_TRUE(run.out.empty()) << run.all();
    }
}
