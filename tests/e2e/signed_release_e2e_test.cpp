// Signed releases end to end: a tree laid out and signed by the installed zul-publish, served by
// nginx, then rearranged the ways an attacker on the server or the network would (an older
// version or another type's package and its signatures at the address asked for, a version's
// folder answered from an older one, an older signed updater named by the version text, a tree
// without release records); every run ends by itself with exit code 5, its status record and the
// caller started, and the installation as it was. The honest tree then installs.
#include "installation.h"
#include "update_run.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class SignedRelease : public UpdateRun {
protected:
    std::string publicKey;
    size_t logStart = 0;

    void SetUp() override {
        UpdateRun::SetUp();
        const RunResult keygen = publisher({"keygen", QString::fromStdString(dir.file("key.pem")),
                                            QString::fromStdString(dir.file("key.pub"))});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.output;
        publicKey = readFile(dir.file("key.pub"));
        publicKey.pop_back();
        fs::copy_file(updater->dir() + "ZulUpdate", dir.file("ZulUpdate.same"));
        publishSigned({"--updater", ZUL_UPDATER_VERSION, dir.file("ZulUpdate.same"), "--replace"});
        for (const char* version : {"1.0.0.1", "1.0.0.2"}) publishClient(version);
        shop({});
    }

    RunResult publisher(const QStringList& arguments) const {
        return runProgram(updater->dir() + "zul-publish", arguments, updaterEnvironment(dir.dir()),
                          60000);
    }
    void publishSigned(const std::vector<std::string>& arguments) const {
        QStringList list{QString::fromStdString(tree.updateDir()), "--key",
                         QString::fromStdString(dir.file("key.pem"))};
        for (const std::string& argument : arguments) list << QString::fromStdString(argument);
        const RunResult result = publisher(list);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // A client package whose files say which version they are; most of the payload is the same
    // in every version, so that an installation of one can rebuild the next.
    void publishClient(const std::string& version, const std::string& type = "client") const {
        const std::string folder = dir.file("src-" + type + "-" + version);
        fs::create_directories(folder + "/bin");
        writeFile(folder + "/bin/common.dat", patternBytes(400 * 1024, 3));
        writeFile(folder + "/readme.txt", type + " " + version + "\n");
        publishSigned({"--package", version, type, folder});
    }
    // ZulUpdate.Ini with the publisher's key, a one-second grace period and `extra`.
    void shop(std::map<std::string, std::string> extra) {
        extra.emplace("PublicKey", publicKey);
        extra.emplace("UnattendedGraceSeconds", "1");
        useOptions(extra);
    }
    // Runs the updater to its end; returns its exit code.
    int run(const std::string& version) {
        fs::remove(dir.file("caller.args"));
        fs::remove(updater->dir() + "Update/ZulUpdate.status");  // no back-off between runs
        logStart = log().size();
        updater->start({QString::fromStdString(version), QString::fromStdString(callerArg())});
        EXPECT_TRUE(updater->waitForExit(60s)) << updater->output();
        return updater->exitCode();
    }
    // The log lines of the last run (the daily log holds the earlier ones too).
    std::vector<std::string> runLog() const {
        const std::vector<std::string> lines = log();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(logStart, lines.size())),
                lines.end()};
    }
    // What an update changes in the installation.
    std::string installed() const {
        const auto text = [&](const std::string& name) {
            return fs::exists(updater->dir() + name) ? readFile(updater->dir() + name) : "-";
        };
        return text("readme.txt") + "|" + text("ZulUpdate.installed");
    }
    // Copies every file of the tree named `from` (and its signatures, record and manifest) to
    // `to`, as a server answering one address with another's files would.
    void serveAs(const std::string& from, const std::string& to,
                 const std::vector<std::string>& suffixes) const {
        for (const std::string& suffix : suffixes)
            fs::copy_file(tree.updateDir() + from + suffix, tree.updateDir() + to + suffix,
                          fs::copy_options::overwrite_existing);
    }
    // A refused run: exit 5, its record, the caller started, the line logged, nothing changed.
    void expectRefused(int exitCode, const std::string& before, const std::string& line) {
        EXPECT_EQ(exitCode, 5);
        EXPECT_EQ(recorded("Result"), "signature or damaged package");
        EXPECT_NE(countLines(runLog(), line), 0u) << updater->output();
        EXPECT_EQ(countLines(runLog(), "开始解压升级包文件..."), 0u);
        EXPECT_EQ(installed(), before);
        EXPECT_TRUE(updater->waitForCaller(10s)) << "the caller is started after a refusal";
    }
    std::string url(const std::string& relative) const { return httpServer() + relative; }
};

const std::vector<std::string> kAllFiles = {"",          ".sig",         ".release", ".release.sig",
                                            ".manifest", ".manifest.sig"};

}  // namespace

TEST_F(SignedRelease, FilesServedAtAnotherAddressAreRefusedOnBothRoadsAndTheHonestTreeInstalls) {
    ASSERT_EQ(run("1.0.0.1"), 0) << updater->output();
    const std::string before = installed();
    ASSERT_EQ(before, "client 1.0.0.1\n|version\t1.0.0.1\n");
    publishClient("1.0.0.2", "datasnap");
    const std::string honest = dir.file("honest");
    fs::copy(tree.updateDir(), honest, fs::copy_options::recursive);
    const std::string local = updater->dir() + "Update/1.0.0.2client.rar";

    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string line;
    } attacks[] = {
        {"replay: everything under 1.0.0.2 answered from 1.0.0.1",
         [&] {
             fs::remove_all(tree.updateDir() + "1.0.0.2");
             fs::copy(tree.updateDir() + "1.0.0.1", tree.updateDir() + "1.0.0.2");
         },
         "[错误]发布记录与请求的文件不符, 拒绝安装: 记录为[1.0.0.1/client.rar], "
         "请求的是[1.0.0.2/client.rar]"},
        {"mix and match: the datasnap package and all its files as client.rar",
         [&] { serveAs("1.0.0.2/datasnap.rar", "1.0.0.2/client.rar", kAllFiles); },
         "[错误]发布记录与请求的文件不符, 拒绝安装: 记录为[1.0.0.2/datasnap.rar], "
         "请求的是[1.0.0.2/client.rar]"},
        {"whole road: the older package and its signature under the newer record",
         [&] {
             serveAs("1.0.0.1/client.rar", "1.0.0.2/client.rar", {"", ".sig"});
             fs::remove(tree.updateDir() + "1.0.0.2/client.rar.manifest");
         },
         "[错误]签名验证失败, 文件不是发布者签名的文件:" + local},
        {"rebuild road: the older package, manifest and signatures under the newer record",
         [&] {
             serveAs("1.0.0.1/client.rar", "1.0.0.2/client.rar",
                     {"", ".sig", ".manifest", ".manifest.sig"});
         },
         "[错误]升级包清单与发布记录不符, 拒绝安装:" + url("1.0.0.2/client.rar")},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        fs::remove_all(tree.updateDir());
        fs::copy(honest, tree.updateDir(), fs::copy_options::recursive);
        attack.arrange();
        expectRefused(run("1.0.0.2"), before, attack.line);
        EXPECT_FALSE(fs::exists(local)) << "no refused package is kept";
    }

    fs::remove_all(tree.updateDir());
    fs::copy(honest, tree.updateDir(), fs::copy_options::recursive);
    EXPECT_EQ(run("1.0.0.2"), 0) << updater->output();
    EXPECT_EQ(installed(), "client 1.0.0.2\n|version\t1.0.0.2\n");
    EXPECT_TRUE(linesInOrder(
        log(), {"[信息]发布记录验证通过:" + url("1.0.0.2/client.rar.release"),
                "[信息]服务器提供升级包清单, 用本机文件重建升级包, 只下载变化的部分",
                "[信息]签名验证通过:" + url("1.0.0.2/client.rar.release"), "解压升级包成功."}));
}

TEST_F(SignedRelease, NothingOlderThanInstalledUnlessTheVendorAllowsIt) {
    ASSERT_EQ(run("1.0.0.2"), 0) << updater->output();
    const std::string before = installed();
    expectRefused(run("1.0.0.1"), before,
                  "[错误]版本[1.0.0.1]低于本机的版本[1.0.0.2], 不安装比本机旧的版本");
    EXPECT_EQ(nginx.accessLog().find("GET /update/1.0.0.1/client.rar "), std::string::npos)
        << "nothing of the older package is downloaded";

    // A package cannot lift the floor: an entry that would write the installation's record is
    // refused and nothing of the package is placed.
    const std::string folder = dir.file("src-lift");
    fs::create_directories(folder);
    writeFile(folder + "/readme.txt", "client 1.0.0.3\n");
    writeFile(folder + "/ZulUpdate.installed", "version\t9.9.9.9\n");
    publishSigned({"--package", "1.0.0.3", "client", folder});
    const int lifted = run("1.0.0.3");
    EXPECT_EQ(lifted, 5);
    EXPECT_EQ(installed(), before);
    EXPECT_NE(countLines(log(), "[错误]解压失败的文件:ZulUpdate.installed"), 0u)
        << updater->output();

    const RunResult allowed = publisher({"resign", QString::fromStdString(tree.updateDir()),
                                         "--key", QString::fromStdString(dir.file("key.pem")),
                                         "--installable-over-newer", "1.0.0.1/client.rar"});
    ASSERT_EQ(allowed.exitCode, 0) << allowed.output;
    EXPECT_EQ(run("1.0.0.1"), 0) << updater->output();
    EXPECT_EQ(installed(), "client 1.0.0.1\n|version\t1.0.0.1\n");
    EXPECT_NE(countLines(log(), "[信息]发布者允许安装旧版本: 版本[1.0.0.1]低于本机的版本[1.0.0.2]"),
              0u);
}

TEST_F(SignedRelease, AnOlderOrMisnamedSignedUpdaterIsNeverDownloaded) {
    const std::string before = installed();
    fs::copy_file(ZUL_E2E_UPDATER_1900, dir.file("ZulUpdate.1900"));
    publishSigned({"--updater", "1.9.0.0", dir.file("ZulUpdate.1900")});
    expectRefused(run("1.0.0.1"), before,
                  "[错误]版本[1.9.0.0]低于本机的版本[" ZUL_UPDATER_VERSION
                  "], 不安装比本机旧的版本");

    // A newer name served with the files of another updater version.
    fs::copy_file(ZUL_E2E_UPDATER_2001, dir.file("ZulUpdate.2001"));
    publishSigned({"--updater", "2.0.0.1", dir.file("ZulUpdate.2001")});
    serveAs("zulupdate/1.9.0.0.exe", "zulupdate/2.0.0.1.exe",
            {"", ".sig", ".release", ".release.sig"});
    expectRefused(run("1.0.0.1"), before,
                  "[错误]发布记录与请求的文件不符, 拒绝安装: 记录为[zulupdate/1.9.0.0.exe], "
                  "请求的是[zulupdate/2.0.0.1.exe]");
    EXPECT_FALSE(fs::exists(updater->dir() + "ZulUpdate1.exe"));

    publishSigned({"--updater", "2.0.0.1", dir.file("ZulUpdate.2001"), "--replace"});
    EXPECT_EQ(run("1.0.0.1"), 10) << updater->output();
    EXPECT_TRUE(readFile(updater->dir() + "ZulUpdate1.exe") ==
                readFile(dir.file("ZulUpdate.2001")));
}

TEST_F(SignedRelease, ATreeWithoutRecordsIsRefusedUntilResignedOrBytesOnlyIsAllowed) {
    for (const auto& entry : fs::recursive_directory_iterator(tree.updateDir()))
        if (entry.path().string().ends_with(".release") ||
            entry.path().string().ends_with(".release.sig"))
            fs::remove(entry.path());
    const std::string before = installed();
    expectRefused(run("1.0.0.1"), before,
                  "[错误]无法取得发布记录(404):" + url("1.0.0.1/client.rar.release"));

    shop({{"AllowBytesOnlySignatures", "1"}});
    EXPECT_EQ(run("1.0.0.1"), 0) << updater->output();
    EXPECT_EQ(installed(), "client 1.0.0.1\n|version\t1.0.0.1\n");
    EXPECT_TRUE(linesInOrder(
        log(), {"[警告]服务器没有发布记录, 按AllowBytesOnlySignatures=1只验证文件签名(较弱: "
                "不能防止旧版本或其他类型的文件冒充):" +
                    url("1.0.0.1/client.rar.release"),
                "[信息]签名验证通过:" + url("1.0.0.1/client.rar.sig")}));

    shop({});
    const RunResult resigned = publisher({"resign", QString::fromStdString(tree.updateDir()),
                                          "--key", QString::fromStdString(dir.file("key.pem"))});
    ASSERT_EQ(resigned.exitCode, 0) << resigned.output;
    EXPECT_EQ(run("1.0.0.2"), 0) << updater->output();
    EXPECT_EQ(installed(), "client 1.0.0.2\n|version\t1.0.0.2\n");
}

// Only a record that is absent (404) or wrong refuses the package; one the server fails to give
// is a failure of the server, as for any download: exit code 4, and the next run asks again.
TEST_F(SignedRelease, ARecordTheServerFailsToGiveIsANetworkFailure) {
    const std::string record = tree.updateDir() + "1.0.0.1/client.rar.release";
    fs::remove(record);
    fs::create_directories(record);  // nginx answers 403 for a folder without an index
    const std::string before = installed();
    EXPECT_EQ(run("1.0.0.1"), 4) << updater->output();
    EXPECT_EQ(recorded("Result"), "network or server");
    EXPECT_NE(
        countLines(runLog(), "[错误]无法取得发布记录(403):" + url("1.0.0.1/client.rar.release")),
        0u)
        << updater->output();
    EXPECT_EQ(installed(), before);
    EXPECT_TRUE(updater->waitForCaller(10s));
}
