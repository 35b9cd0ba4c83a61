// Packages a careless vendor or a broken server may hand out, against the installed updater and
// a real nginx: one that holds the updater itself, and ones that cannot be unpacked at all.
#include "update_run.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;

namespace {

size_t packageRequests(const std::string& accessLog) {
    size_t count = 0;
    for (size_t at = 0;
         (at = accessLog.find("GET /update/1.2.3.4/client.rar ", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

}  // namespace

// The updater and the library it has loaded are files of the package like any other: they are
// replaced while they run, and the updater neither ends itself nor stops.
TEST_F(UpdateRun, APackageHoldingTheUpdaterAndItsLibraryReplacesThemWhileTheyRun) {
    const std::string newUpdater = patternBytes(300 * 1024 + 5, 41);
    const std::string newLibrary = patternBytes(200 * 1024 + 7, 42);
    Rar5Writer package;
    package.addFile("ZulUpdate", newUpdater);
    package.addFile("UnRAR.dll", newLibrary);
    package.addFile("readme.txt", "new readme\n");
    putArchive("1.2.3.4/client.rar", package);

    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0) << updater->output();
    ASSERT_TRUE(updater->waitForCaller(10s)) << updater->output();
    EXPECT_TRUE(readFile(updater->dir() + "ZulUpdate") == newUpdater);
    EXPECT_TRUE(readFile(lib()) == newLibrary);
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "new readme\n");
    EXPECT_TRUE(linesInOrder(
        log(), {"正在替换文件:" + updater->dir() + "ZulUpdate", "正在替换文件:" + lib(),
                "解压升级包成功.", "运行原始调用程序[" + callerArg() + "]..."}));
    EXPECT_EQ(countLines(log(), "文件进程正在运行中:" + updater->dir() + "ZulUpdate"), 0u);
}

// A download that is no package (a proxy's error page), or a package refused for an unsafe entry,
// is removed with its state file, so the next run asks the server again; once the server is
// fixed, that run installs. The installed files are untouched meanwhile.
TEST_F(UpdateRun, APackageThatCannotBeUnpackedIsRemovedAndFetchedAgainOnceTheServerIsFixed) {
    Rar5Writer unsafe;
    unsafe.addFile("readme.txt", "never placed");
    unsafe.addFile("../outside.txt", "escaped");
    const struct {
        const char* name;
        std::function<void()> serve;
        const char* reason;
    } cases[] = {
        {"an error page",
         [&] {
             tree.putPackage("1.2.3.4", "client.rar",
                             "<html><body>502 Bad Gateway</body></html>\n");
         },
         "解压升级包失败,错误:未知格式"},
        {"an unsafe entry", [&] { putArchive("1.2.3.4/client.rar", unsafe); },
         "解压升级包失败,错误:创建失败"},
    };
    useOptions({{"IfResume", "1"}});
    const std::string local = updater->dir() + "Update/1.2.3.4client.rar";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(updater->dir() + "readme.txt", "the installed readme");
        std::filesystem::remove_all(updater->dir() + "Update");
        c.serve();
        updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
        // The package is removed after the failure's line: the run is ended only after that.
        ASSERT_TRUE(updater->waitForLog("[信息]升级包无法解压, 已删除, 下次更新时重新下载:", 60s))
            << updater->output();
        updater->kill();
        EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "the installed readme");
        EXPECT_FALSE(std::filesystem::exists(dir.file("outside.txt")));
        EXPECT_TRUE(
            linesInOrder(log(), {"开始解压升级包文件...", c.reason, "解压升级包失败,请重试...",
                                 "[信息]升级包无法解压, 已删除, 下次更新时重新下载:" + local}));
        EXPECT_EQ(countLines(log(), "解压升级包失败,错误:载入UNRAR.dll失败"), 0u);
        EXPECT_FALSE(std::filesystem::exists(local));
        EXPECT_FALSE(std::filesystem::exists(local + ".down"));
        const size_t requestsBefore = packageRequests(nginx.accessLog());

        Rar5Writer fixed;
        fixed.addFile("readme.txt", "the new readme");
        putArchive("1.2.3.4/client.rar", fixed);
        std::filesystem::remove(dir.file("caller.args"));
        // The failure just recorded would defer an automatic run of the same target.
        std::filesystem::remove(updater->dir() + "Update/ZulUpdate.status");
        updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
        ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
        EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "the new readme");
        EXPECT_TRUE(updater->waitForCaller(10s));
        EXPECT_GT(packageRequests(nginx.accessLog()), requestsBefore) << "fetched again";
    }
}
