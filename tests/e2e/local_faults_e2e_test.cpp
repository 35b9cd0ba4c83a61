// Faults of the shop's own machine in automatic runs: a full disk is found before the package is
// fetched, and a folder that refuses the package's files fails the run as one of the local files.
// Each run ends by itself with exit code 6, its log line, the status record "local files" and
// the caller started; a package already fetched stays, and once the fault is mended the next run
// installs it without asking the server for it again.
#include <sstream>

#include "immutable_path.h"
#include "small_file_system.h"
#include "update_run.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Requests for `path` in nginx's access log ("GET <path> HTTP/1.1" <status> ...), by status.
std::map<std::string, int> requestsFor(const std::string& accessLog, const std::string& path) {
    std::map<std::string, int> statuses;
    std::istringstream lines(accessLog);
    std::string line;
    const std::string request = "GET " + path + " ";
    while (std::getline(lines, line)) {
        const size_t at = line.find(request);
        if (at == std::string::npos) continue;
        const size_t quote = line.find('"', at);
        if (quote == std::string::npos) continue;
        std::istringstream rest(line.substr(quote + 1));
        std::string status;
        rest >> status;
        ++statuses[status];
    }
    return statuses;
}

class LocalFault : public UpdateRun {
protected:
    const std::string packageUrlPath = "/update/1.2.3.4/client.rar";

    void SetUp() override {
        UpdateRun::SetUp();
        useOptions({{"UnattendedGraceSeconds", "1"}, {"IfResume", "1"}});
    }
    // Runs the updater to its end as the calling program starts it; the caller must be started.
    void runToEnd() {
        fs::remove(dir.file("caller.args"));
        updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
        ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
        ASSERT_TRUE(updater->waitForCaller(10s)) << updater->output();
    }
    // The run ended as a local failure whose record's last line starts with `line`; returns
    // that last line.
    std::string expectLocalFailure(const std::string& line) {
        EXPECT_EQ(updater->exitCode(), 6) << updater->output();
        EXPECT_EQ(recorded("Result"), "local files") << record();
        const std::string last = recorded("LastLine");
        EXPECT_EQ(last.rfind(line, 0), 0u) << record();
        // The next run is not deferred: the fault is mended meanwhile.
        fs::remove(updater->dir() + "Update/ZulUpdate.status");
        return last;
    }
    std::string keptPackage() const { return updater->dir() + "Update/1.2.3.4client.rar"; }
    std::map<std::string, int> packageRequests() const {
        return requestsFor(nginx.accessLog(), packageUrlPath);
    }
    // A stored package of `bytes` bytes at 1.2.3.4/client.rar: bin/client.dat and readme.txt.
    std::string putPackage(uint64_t bytes) const {
        Rar5Writer package;
        package.addFile("bin/client.dat", patternBytes(bytes, 7));
        package.addFile("readme.txt", "version 1.2.3.4\n");
        putArchive("1.2.3.4/client.rar", package);
        return patternBytes(bytes, 7);
    }
};

}  // namespace

// Every way the installation refuses a file of a sound package: the run fails as a local one, the
// package stays, and the run after the fault is mended installs it without a new package request.
TEST_F(LocalFault, AFolderThatRefusesThePackagesFilesKeepsThePackageForTheNextRun) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    ZUL_REQUIRE_SMALL_FILE_SYSTEM();
    const std::string bin = updater->dir() + "bin";
    const struct {
        const char* name;
        // Makes the fault; the object it returns mends it when it goes.
        std::function<std::shared_ptr<void>()> fault;
    } cases[] = {
        {"an immutable folder",
         [&] {
             fs::create_directories(bin);
             return std::make_shared<ImmutablePath>(bin);
         }},
        {"a folder where the package has a file",
         [&] {
             fs::create_directories(bin + "/client.dat");
             writeFile(bin + "/client.dat/mine", "");
             return std::shared_ptr<void>(nullptr, [&](void*) { fs::remove_all(bin); });
         }},
        {"a file system without free inodes",
         [&] { return std::make_shared<SmallFileSystem>(bin, 4 * kMiB, 1); }},
    };
    const std::string content = putPackage(200 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(updater->dir() + "Update");
        fs::remove_all(bin);
        fs::remove(updater->dir() + "readme.txt");
        const std::string servedBefore = nginx.accessLog();
        {
            const std::shared_ptr<void> fault = c.fault();
            ASSERT_NO_FATAL_FAILURE(runToEnd());
        }
        expectLocalFailure("解压升级包失败,请重试...");
        EXPECT_TRUE(linesInOrder(
            log(), {"解压升级包失败,错误:写入失败", "[错误]解压失败的文件:bin/client.dat",
                    "解压升级包失败,请重试..."}));
        EXPECT_EQ(
            countLines(log(), "[信息]升级包无法解压, 已删除, 下次更新时重新下载:" + keptPackage()),
            0u);
        EXPECT_TRUE(fs::exists(keptPackage()));
        EXPECT_FALSE(fs::exists(updater->dir() + "readme.txt")) << "placed whole or not at all";

        const size_t before = nginx.accessLog().size();
        ASSERT_NO_FATAL_FAILURE(runToEnd());
        EXPECT_EQ(updater->exitCode(), 0) << updater->output();
        EXPECT_EQ(readFile(bin + "/client.dat"), content);
        EXPECT_EQ(requestsFor(nginx.accessLog().substr(before), packageUrlPath).size(), 0u)
            << nginx.accessLog().substr(before);
    }
}

// A download folder too small for the package: packages of other versions go first; when that
// is not enough, one line gives both figures and the run ends before any part of the package is
// fetched. With room made, the next run installs.
TEST_F(LocalFault, AFullDiskIsFoundBeforeThePackageIsFetched) {
    ZUL_REQUIRE_SMALL_FILE_SYSTEM();
    const std::string update = updater->dir() + "Update/";
    fs::remove_all(update);
    SmallFileSystem disk(update, 6 * kMiB);
    const std::string content = putPackage(3 * kMiB);
    const std::string old = update + "1.2.3.3client.rar";
    writeFile(update + "filler.bin", patternBytes(3 * kMiB, 1));
    writeFile(old, patternBytes(kMiB, 2));
    writeFile(old + ".down", "[Complete]\r\nCompleted=1\r\n");
    ASSERT_NO_FATAL_FAILURE(runToEnd());
    // The package and the reserve kept free beside it, and what the disk has left.
    const std::string line =
        expectLocalFailure("[错误]磁盘空间不足, 无法下载升级包: " + update + " 需要4 MB, 可用");
    EXPECT_TRUE(linesInOrder(log(), {"[信息]已删除旧版本的升级包文件:1.2.3.3client.rar", line}));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(old + ".down"));
    // The first request told the length; no part of the package was asked for after it.
    const std::map<std::string, int> asked = packageRequests();
    EXPECT_EQ(asked.count("206"), 0u) << nginx.accessLog();
    EXPECT_LE(asked.size(), 1u) << nginx.accessLog();
    EXPECT_FALSE(fs::exists(updater->dir() + "bin/client.dat"));

    // Room enough once the kept package of another version goes.
    writeFile(update + "filler.bin", patternBytes(kMiB + kMiB / 2, 1));
    writeFile(old, patternBytes(kMiB, 2));
    ASSERT_NO_FATAL_FAILURE(runToEnd());
    EXPECT_EQ(updater->exitCode(), 0) << updater->output();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(readFile(updater->dir() + "bin/client.dat"), content);
}
