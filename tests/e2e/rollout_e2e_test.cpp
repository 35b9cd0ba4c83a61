// Staged rollouts end to end: installed updaters, each with an identity chosen so that its bucket
// for the target falls below or above the share, run against a signed tree that the installed
// zul-publish lays out and nginx serves. A shop outside the share asks only for the rollout record
// (and sends its report): no updater, manifest or package request reaches nginx, it records
// "not yet", starts the caller and ends with exit code 11. Raising the share lets the rest in, 0
// halts, an older record served again or none at all does not lift the halt, a record that does
// not verify is refused like a bad signature, and the override setting ignores the gate.
// `zul-publish report` on nginx's log then shows the target's rollout.
#include <filesystem>
#include <sstream>

#include "installation.h"
#include "rollout_gate.h"
#include "shop_id.h"
#include "update_run.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr char kTarget[] = "1.0.0.2";
constexpr char kPackage[] = "/update/1.0.0.2/client.rar";

class Rollout : public ::testing::Test {
protected:
    TempDir dir;
    UpdateTree tree{dir.file("www")};
    NginxServer nginx{dir.file("www")};
    std::vector<std::unique_ptr<InstalledUpdater>> shops;
    std::string publicKey;
    size_t logSeen = 0;  // the access log's length before the last run

    void SetUp() override {
        nginx.start();
        InstalledUpdater& first = addShop(true);
        ASSERT_EQ(publisher({"keygen", QString::fromStdString(dir.file("key.pem")),
                             QString::fromStdString(dir.file("key.pub"))})
                      .exitCode,
                  0);
        publicKey = readFile(dir.file("key.pub"));
        publicKey.pop_back();
        first.writeOptions(options({}));
        // The tree names the updater the shops run: none of them replaces itself.
        fs::copy_file(first.dir() + "ZulUpdate", dir.file("ZulUpdate.same"));
        publishSigned({"--updater", ZUL_UPDATER_VERSION, dir.file("ZulUpdate.same"), "--replace"});
        for (const char* type : {"client", "datasnap"}) {
            const std::string folder = dir.file(std::string("src-") + type);
            fs::create_directories(folder + "/bin");
            writeFile(folder + "/bin/app.dat", patternBytes(64 * 1024, 5));
            writeFile(folder + "/readme.txt", std::string(type) + " " + kTarget + "\n");
            publishSigned({"--package", kTarget, type, folder});
        }
    }

    std::map<std::string, std::string> options(std::map<std::string, std::string> extra) const {
        std::map<std::string, std::string> keys{{"HttpServer", nginx.baseUrl() + "update/"},
                                                {"UpdateType", "Client"},
                                                {"IfResume", "0"},
                                                {"NeedCommit", "0"},
                                                {"UnattendedGraceSeconds", "1"},
                                                {"PublicKey", publicKey}};
        for (auto& [key, value] : extra) keys[key] = value;
        return keys;
    }

    // A new installation whose identity puts it below the 25 % share of the target, or above it.
    InstalledUpdater& addShop(bool belowQuarter) {
        const std::string root = dir.file("shop" + std::to_string(shops.size())) + "/";
        fs::create_directories(root);
        fs::permissions(root, fs::perms::owner_all);  // it holds the updater's lock
        shops.push_back(std::make_unique<InstalledUpdater>(root));
        InstalledUpdater& shop = *shops.back();
        if (!publicKey.empty()) shop.writeOptions(options({}));
        std::string id;
        do id = newShopId();
        while ((rolloutBucket(id, kTarget) < 25) != belowQuarter);
        fs::create_directories(shop.dir() + "Update");
        writeFile(shop.dir() + "Update/ZulUpdate.id", id + "\n");
        return shop;
    }

    RunResult publisher(const QStringList& arguments) const {
        return runProgram(dir.file("shop0/inst/zul-publish"), arguments,
                          updaterEnvironment(dir.dir()), 60000);
    }
    void publishSigned(const std::vector<std::string>& arguments) const {
        QStringList list{QString::fromStdString(tree.updateDir()), "--key",
                         QString::fromStdString(dir.file("key.pem"))};
        for (const std::string& argument : arguments) list << QString::fromStdString(argument);
        const RunResult result = publisher(list);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    void rollout(int percent) const {
        const RunResult result = publisher(
            {"rollout", QString::fromStdString(tree.updateDir()), kTarget, QString::number(percent),
             "--package", "client.rar", "--key", QString::fromStdString(dir.file("key.pem"))});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // Runs the shop's updater to its end (the report included); returns its exit code.
    int run(InstalledUpdater& shop, const std::string& version = kTarget) {
        fs::remove(fs::path(shop.dir()).parent_path().parent_path() / "caller.args");
        fs::remove(shop.dir() + "Update/ZulUpdate.status");  // no back-off between runs
        logSeen = nginx.accessLog().size();
        shop.start({QString::fromStdString(version), QString::fromStdString(shop.caller())});
        EXPECT_TRUE(shop.waitForExit(60s)) << shop.output();
        return shop.exitCode();
    }
    // The requests of the last run, one path a line (report queries cut off). The revocation
    // requests every run makes before the gate are left out: none of these versions is revoked.
    std::string lastRunRequests() const {
        std::istringstream log(nginx.accessLog().substr(logSeen));
        std::string paths;
        for (std::string line; std::getline(log, line);) {
            const size_t get = line.find("\"GET ");
            if (get == std::string::npos) continue;
            std::string path = line.substr(get + 5, line.find(' ', get + 5) - get - 5);
            path = path.substr(0, path.find('?'));
            if (path.ends_with(".revoked") || path.ends_with(".revoked.sig")) continue;
            paths += path + "\n";
        }
        return paths;
    }
    static std::string recorded(const InstalledUpdater& shop, const std::string& key) {
        const std::string text = readFile(shop.dir() + "Update/ZulUpdate.status");
        const size_t at = text.find("\r\n" + key + "=");
        if (at == std::string::npos) return "";
        const size_t start = at + key.size() + 3;
        return text.substr(start, text.find("\r\n", start) - start);
    }
    static std::string installed(const InstalledUpdater& shop) {
        const std::string file = shop.dir() + "ZulUpdate.installed";
        return fs::exists(file) ? readFile(file) : "";
    }
    static std::string serialOf(const std::string& record) {
        const size_t at = record.find("serial\t") + 7;
        return record.substr(at, record.find('\n', at) - at);
    }
    static int bucketOf(const InstalledUpdater& shop) {
        const std::string id = readFile(shop.dir() + "Update/ZulUpdate.id");
        return rolloutBucket(id.substr(0, 32), kTarget);
    }

    // The shop was held back: only the record and the report were asked for, the caller runs.
    void expectHeldBack(InstalledUpdater& shop, const std::string& line) {
        const size_t before = countLines(shop.logTexts(), line);
        EXPECT_EQ(run(shop), 11) << shop.output();
        EXPECT_EQ(lastRunRequests(), std::string(kPackage) + ".rollout\n" + kPackage +
                                         ".rollout.sig\n/update/zulupdate/report\n");
        EXPECT_EQ(recorded(shop, "Result"), "not yet");
        EXPECT_EQ(recorded(shop, "ExitCode"), "11");
        EXPECT_EQ(recorded(shop, "LastLine"), line);
        EXPECT_EQ(countLines(shop.logTexts(), line), before + 1) << shop.output();
        EXPECT_TRUE(shop.waitForCaller(10s));
        EXPECT_EQ(installed(shop), "");
    }
};

}  // namespace

TEST_F(Rollout, TheShareLetsInItsShopsRaisingLetsInTheRestAndAHaltHoldsAgainstReplays) {
    InstalledUpdater& early = *shops.front();  // made below the share in SetUp
    InstalledUpdater& late = addShop(false);
    InstalledUpdater& last = addShop(false);
    rollout(25);
    const auto heldAtQuarter = [&](const InstalledUpdater& shop) {
        return "[信息]版本[1.0.0.2]分阶段发布中(25%), 本机分组" + std::to_string(bucketOf(shop)) +
               "未轮到, 暂不更新";
    };
    expectHeldBack(late, heldAtQuarter(late));
    expectHeldBack(last, heldAtQuarter(last));
    EXPECT_EQ(run(early), 0) << early.output();
    EXPECT_EQ(installed(early), "version\t1.0.0.2\n");
    EXPECT_EQ(
        countLines(early.logTexts(), "[信息]版本[1.0.0.2]分阶段发布中(25%), 本机分组" +
                                         std::to_string(bucketOf(early)) + "已轮到, 继续更新"),
        1u);
    EXPECT_NE(lastRunRequests().find(std::string(kPackage) + "\n"), std::string::npos);

    // The vendor's report of the log: one shop has it, two are held back at 25 %.
    writeFile(dir.file("access.log"), nginx.accessLog());
    const RunResult report =
        publisher({"report", "--json", QString::fromStdString(dir.file("access.log"))});
    ASSERT_EQ(report.exitCode, 0) << report.output;
    EXPECT_NE(report.output.find("{\"target\":\"1.0.0.2\",\"asking\":3,\"installed\":1,"
                                 "\"failing\":0,\"not_yet\":2,\"rollout_percent\":25}"),
              std::string::npos)
        << report.output;
    const RunResult printed = publisher({"report", QString::fromStdString(dir.file("access.log"))});
    ASSERT_EQ(printed.exitCode, 0) << printed.output;
    EXPECT_NE(printed.output.find("target   asking  installed  last run failed  not yet  rollout\n"
                                  "1.0.0.2  3       1          0                2        25 %\n"),
              std::string::npos)
        << printed.output;

    // All shops: the one held back takes it at its next run.
    rollout(100);
    const std::string wholeRecord = readFile(tree.updateDir() + "1.0.0.2/client.rar.rollout");
    const std::string wholeSignature =
        readFile(tree.updateDir() + "1.0.0.2/client.rar.rollout.sig");
    EXPECT_EQ(run(late), 0) << late.output();
    EXPECT_EQ(installed(late), "version\t1.0.0.2\n");

    // Halted: the last shop stays where it is; the 100 % record served again, or no record at
    // all, does not lift the halt it has seen.
    rollout(0);
    const std::string halted = "[信息]版本[1.0.0.2]已暂停发布(0%), 暂不更新";
    expectHeldBack(last, halted);
    // A shop that has the version is not held back from it: it takes it again, as without a
    // rollout, and does not ask for the record.
    EXPECT_EQ(run(early), 0) << early.output();
    EXPECT_EQ(lastRunRequests().find(".rollout"), std::string::npos) << lastRunRequests();
    EXPECT_EQ(countLines(early.logTexts(), "[信息]本机已安装版本[1.0.0.2], 不受分阶段发布限制"),
              1u);
    const std::string haltSerial =
        serialOf(readFile(tree.updateDir() + "1.0.0.2/client.rar.rollout"));
    writeFile(tree.updateDir() + "1.0.0.2/client.rar.rollout", wholeRecord);
    writeFile(tree.updateDir() + "1.0.0.2/client.rar.rollout.sig", wholeSignature);
    expectHeldBack(last, halted);
    EXPECT_TRUE(linesInOrder(
        last.logTexts(), {"[警告]服务器的分阶段发布记录(序号" + serialOf(wholeRecord) +
                              ", 100%)不比本机保存的记录(序号" + haltSerial + ", 0%)新, 不予采用",
                          halted}));
    fs::remove(tree.updateDir() + "1.0.0.2/client.rar.rollout");
    fs::remove(tree.updateDir() + "1.0.0.2/client.rar.rollout.sig");
    EXPECT_EQ(run(last), 11) << last.output();
    EXPECT_EQ(lastRunRequests(), std::string(kPackage) + ".rollout\n/update/zulupdate/report\n");
    EXPECT_TRUE(linesInOrder(
        last.logTexts(),
        {"[信息]服务器没有分阶段发布记录, 按本机保存的记录(序号" + haltSerial + ", 0%)", halted}));
    EXPECT_EQ(recorded(last, "Result"), "not yet");
    EXPECT_EQ(installed(last), "");

    // The override setting lets the shop in all the same.
    last.writeOptions(options({{"IgnoreRollout", "1"}}));
    EXPECT_EQ(run(last), 0) << last.output();
    EXPECT_EQ(installed(last), "version\t1.0.0.2\n");
    EXPECT_EQ(countLines(last.logTexts(), "[信息]按IgnoreRollout=1不受分阶段发布限制"), 1u);
}

TEST_F(Rollout, ARecordThatDoesNotVerifyIsAnothersOrCannotBeFetchedEndsTheRunBeforeThePackage) {
    InstalledUpdater& shop = *shops.front();  // below the share: only the record holds it back
    const RunResult both = publisher({"rollout", QString::fromStdString(tree.updateDir()), kTarget,
                                      "100", "--key", QString::fromStdString(dir.file("key.pem"))});
    ASSERT_EQ(both.exitCode, 0) << both.output;
    const std::string record = tree.updateDir() + "1.0.0.2/client.rar.rollout";
    const std::string url = nginx.baseUrl() + "update/1.0.0.2/client.rar.rollout";
    const std::string onlyTheRecord = std::string(kPackage) + ".rollout\n" + kPackage +
                                      ".rollout.sig\n/update/zulupdate/report\n";

    // Altered after signing.
    std::string altered = readFile(record);
    altered.replace(altered.find("percent\t100"), 11, "percent\t99");
    writeFile(record, altered);
    EXPECT_EQ(run(shop), 5) << shop.output();
    EXPECT_EQ(lastRunRequests(), onlyTheRecord);
    EXPECT_EQ(recorded(shop, "Result"), "signature or damaged package");
    EXPECT_EQ(recorded(shop, "LastLine"), "[错误]签名验证失败, 文件不是发布者签名的文件:" + url);

    // Another package's record and signature, served at this address.
    for (const char* suffix : {".rollout", ".rollout.sig"})
        fs::copy_file(tree.updateDir() + "1.0.0.2/datasnap.rar" + suffix,
                      tree.updateDir() + "1.0.0.2/client.rar" + suffix,
                      fs::copy_options::overwrite_existing);
    EXPECT_EQ(run(shop), 5) << shop.output();
    EXPECT_EQ(lastRunRequests(), onlyTheRecord);
    EXPECT_EQ(recorded(shop, "LastLine"),
              "[错误]分阶段发布记录与请求的文件不符, 拒绝更新: 记录为[1.0.0.2/datasnap.rar], "
              "请求的是[1.0.0.2/client.rar]");

    // A server that answers neither the record nor 404 (a folder in its place: 403): the run
    // cannot know whether the release is halted.
    fs::remove(record);
    fs::create_directory(record);
    EXPECT_EQ(run(shop), 4) << shop.output();
    EXPECT_EQ(lastRunRequests().find(std::string(kPackage) + "\n"), std::string::npos)
        << lastRunRequests();
    EXPECT_EQ(recorded(shop, "Result"), "network or server");
    EXPECT_EQ(recorded(shop, "LastLine"), "[错误]无法取得分阶段发布记录(403):" + url);
    EXPECT_TRUE(shop.waitForCaller(10s));
    EXPECT_EQ(installed(shop), "");
}

TEST_F(Rollout, APackageCannotWriteTheKeptRecordsAndTheReportSaysWhatWasInstalled) {
    InstalledUpdater& shop = *shops.front();
    rollout(100);
    EXPECT_EQ(run(shop), 0) << shop.output();
    const std::string kept = readFile(shop.dir() + "Update/ZulUpdate.rollout");
    EXPECT_NE(kept.find("1.0.0.2/client.rar\t100\t"), std::string::npos) << kept;
    // A signed package that would rewrite the shop's own list of kept records.
    const std::string folder = dir.file("src-hostile");
    fs::create_directories(folder + "/Update");
    writeFile(folder + "/readme.txt", "1.0.0.3\n");
    writeFile(folder + "/Update/ZulUpdate.rollout", "ZulUpdate-Kept-Rollouts\t1\n");
    publishSigned({"--package", "1.0.0.3", "client", folder});
    EXPECT_EQ(run(shop, "1.0.0.3"), 5) << shop.output();
    EXPECT_EQ(countLines(shop.logTexts(), "解压升级包失败,错误:创建失败"), 1u) << shop.output();
    EXPECT_EQ(readFile(shop.dir() + "readme.txt"), "client 1.0.0.2\n");  // nothing placed
    EXPECT_EQ(readFile(shop.dir() + "Update/ZulUpdate.rollout"), kept);
    // Without a status record (run() removes it), the report names the version installed from
    // the installation's own record.
    const std::string requests = nginx.accessLog().substr(logSeen);
    EXPECT_NE(requests.find("&from=1.0.0.2&to=1.0.0.2&target=1.0.0.3&"), std::string::npos)
        << requests;
}

// A halt of the next version does not keep a shop on a revoked one: the revocation of the
// installed version is asked for before the gate, and the shop rolls back from its set.
TEST_F(Rollout, AShopOnARevokedVersionRollsBackWhileItsTargetIsHalted) {
    InstalledUpdater& shop = addShop(false);
    for (const char* version : {"1.0.0.1", "1.0.0.3"}) {
        const std::string folder = dir.file(std::string("src-client-") + version);
        fs::create_directories(folder + "/bin");
        writeFile(folder + "/bin/app.dat", patternBytes(64 * 1024, version[6]));
        writeFile(folder + "/readme.txt", std::string("client ") + version + "\n");
        publishSigned({"--package", version, "client", folder});
    }
    ASSERT_EQ(run(shop, "1.0.0.1"), 0) << shop.output();
    ASSERT_EQ(run(shop, kTarget), 0) << shop.output();
    ASSERT_EQ(installed(shop), "version\t1.0.0.2\n");
    const RunResult halt =
        publisher({"rollout", QString::fromStdString(tree.updateDir()), "1.0.0.3", "0",
                   "--package", "client.rar", "--key", QString::fromStdString(dir.file("key.pem"))});
    ASSERT_EQ(halt.exitCode, 0) << halt.output;
    EXPECT_EQ(run(shop, "1.0.0.3"), 11) << shop.output();  // held, and nothing revoked yet

    const RunResult revoke = publisher({"revoke", QString::fromStdString(tree.updateDir()),
                                        kTarget, "--replacement", "1.0.0.1", "--package",
                                        "client.rar", "--key",
                                        QString::fromStdString(dir.file("key.pem"))});
    ASSERT_EQ(revoke.exitCode, 0) << revoke.output;
    EXPECT_EQ(run(shop, "1.0.0.3"), 12) << shop.output();
    EXPECT_EQ(recorded(shop, "Result"), "rolled back");
    EXPECT_EQ(installed(shop), "version\t1.0.0.1\n");
    EXPECT_EQ(readFile(shop.dir() + "readme.txt"), "client 1.0.0.1\n");
    EXPECT_TRUE(readFile(shop.dir() + "bin/app.dat") == patternBytes(64 * 1024, '1'));
    // No package, manifest or rollout record was asked for: only the revocations and the report.
    EXPECT_EQ(nginx.accessLog().substr(logSeen).find("client.rar "), std::string::npos);
    EXPECT_EQ(nginx.accessLog().substr(logSeen).find(".rollout"), std::string::npos);
}
