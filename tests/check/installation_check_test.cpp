// The check's decisions against a server that answers what each case needs: which answers end
// it with which code and line (as a run would refuse, or fail on the network), and that it never
// asks for the package's bytes. The end-to-end tests show the same against nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "ed25519.h"
#include "installation_check.h"
#include "manifest_builder.h"
#include "release_record.h"
#include "small_file_system.h"
#include "temp_dir.h"
#include "update_tree.h"

using namespace zul;
using namespace zul::test;
namespace fs = std::filesystem;

namespace {

const std::string kBase = "http://server/update/";
const std::string kPackage = kBase + "1.0.0.2/client.rar";

// A server answer: whether the bytes came, the HTTP status, and the body.
ServerFile answered(bool fetched, long status, std::string bytes = {}) {
    ServerFile file;
    file.fetched = fetched;
    file.status = status;
    file.bytes = std::move(bytes);
    return file;
}

// Serves what the case put and 404 for the rest. get fails the test if asked for the package
// itself, or for a file larger than the limit it passes. head records each URL, reports headSize
// and finds only the package.
class FakeServer : public CheckServer {
public:
    std::map<std::string, ServerFile> files;
    std::optional<uint64_t> headSize;
    std::vector<std::string> heads;

    void put(const std::string& url, const std::string& bytes) {
        files[url] = answered(true, 200, bytes);
    }
    // Stores a status with no bytes, which is how a case makes the server refuse or fail.
    void answer(const std::string& url, long status) { files[url] = answered(false, status); }

    ServerFile get(const std::string& url, size_t maxBytes) override {
        EXPECT_NE(url, kPackage) << "the package's bytes were asked for";
        const auto found = files.find(url);
        if (found == files.end()) return answered(false, 404);
        EXPECT_LE(found->second.bytes.size(), maxBytes);
        return found->second;
    }
    ServerFile head(const std::string& url, std::optional<uint64_t>& size) override {
        heads.push_back(url);
        size = headSize;
        return answered(url == kPackage, url == kPackage ? 200 : 404);
    }
};

// Public: the cases' arrangements change it.
class InstallationCheck : public ::testing::Test {
public:
    TempDir dir;
    FakeServer server;
    CheckSettings settings;
    Ed25519KeyPair key = generateEd25519KeyPair();
    std::string manifest;
    ReleaseRecord record;

    void SetUp() override {
        const std::map<std::string, std::string> files{{"a.txt", "alpha\n"},
                                                       {"bin/b.so", patternBytes(50000, 1)}};
        settings.updaterDirectory = dir.file("inst/");
        settings.serverBase = kBase;
        settings.packageName = "client.rar";
        settings.version = "1.0.0.2";
        Rar5Writer writer;
        for (const auto& [name, bytes] : files) {
            writer.addFile(name, bytes);
            fs::create_directories(fs::path(settings.updaterDirectory + name).parent_path());
            writeFile(settings.updaterDirectory + name, bytes);
        }
        writeFile(settings.updaterDirectory + "ZulUpdate.installed", "version\t1.0.0.1\n");
        const std::string package = dir.file("client.rar");
        const PackageManifest described = describePackage(package, writer.write(package));
        manifest = manifestText(described);
        record = {"1.0.0.2/client.rar", "1.0.0.2", described.packageSize, described.packageSha256};
        server.put(kPackage + ".manifest", manifest);
    }

    // The tree signed: the record and the manifest with their signatures; the shop has the key.
    void sign() {
        settings.publicKey = decodePublicKey(key.publicBase64);
        const std::string text = writeReleaseRecord(record);
        server.put(kPackage + ".release", text);
        server.put(kPackage + ".release.sig", signEd25519(key.privatePem, text));
        server.put(kPackage + ".manifest.sig", signEd25519(key.privatePem, manifest));
        server.put(kPackage + ".sig", std::string(kEd25519SignatureBytes, 's'));
    }

    // True when any line begins with start.
    static bool hasLine(const std::vector<std::string>& lines, const std::string& start) {
        for (const std::string& line : lines)
            if (line.starts_with(start)) return true;
        return false;
    }
};

}  // namespace

// Each case runs against a fresh signed tree, its arrangement applied last, and expects an exit
// code and a fault line. 503 and 500 give 4, 404 and 410 give 5, a record or manifest that does
// not match gives 5, and a bad key gives 6. An all-signed tree gives 20.
TEST_F(InstallationCheck, ASignedTreeEndsWithTheRunsReasonAndCode) {
    const struct {
        const char* what;
        std::function<void(InstallationCheck&)> arrange;
        int exitCode;
        std::string line;  // a fault line starting so; empty: no fault
    } cases[] = {
        {"all signed", [](InstallationCheck&) {}, 20, ""},
        {"record unreachable",
         [](InstallationCheck& t) { t.server.answer(kPackage + ".release", 503); }, 4,
         "[错误]无法取得发布记录(503):"},
        {"record missing",
         [](InstallationCheck& t) { t.server.answer(kPackage + ".release", 404); }, 5,
         "[错误]无法取得发布记录(404):"},
        {"record missing, bytes-only signatures allowed",
         [](InstallationCheck& t) {
             t.server.answer(kPackage + ".release", 404);
             t.settings.bytesOnlySignatures = true;
         },
         20, ""},
        {"record missing, bytes-only, the package's signature missing",
         [](InstallationCheck& t) {
             t.server.answer(kPackage + ".release", 404);
             t.server.answer(kPackage + ".sig", 404);
             t.settings.bytesOnlySignatures = true;
         },
         5, "[错误]无法取得签名文件(404):" + kPackage + ".sig"},
        {"record's signature missing",
         [](InstallationCheck& t) { t.server.answer(kPackage + ".release.sig", 404); }, 5,
         "[错误]无法取得签名文件(404):"},
        {"record of another version",
         [](InstallationCheck& t) {
             t.record.version = "1.0.0.3";
             t.record.path = "1.0.0.3/client.rar";
             t.sign();
         },
         5, "[错误]发布记录与请求的文件不符, 拒绝安装: 记录为[1.0.0.3/client.rar]"},
        {"manifest's signature unreachable",
         [](InstallationCheck& t) { t.server.answer(kPackage + ".manifest.sig", 500); }, 4,
         "[错误]无法取得签名文件(500):"},
        {"manifest's signature gone",
         [](InstallationCheck& t) { t.server.answer(kPackage + ".manifest.sig", 410); }, 5,
         "[错误]无法取得签名文件(410):"},
        {"manifest of another package",
         [](InstallationCheck& t) {
             t.record.size += 1;
             t.sign();
         },
         5, "[错误]升级包清单与发布记录不符, 拒绝安装:"},
        {"a key that is no key", [](InstallationCheck& t) { t.settings.publicKey = std::string(); },
         6, "[错误]ZulUpdate.Ini中的PublicKey不是有效的公钥"},
    };
    for (const auto& c : cases) {
        // Settings and server are reset, and SetUp and sign run again, so one case's arrangement
        // does not reach the next.
        settings = {};
        server = {};
        SetUp();
        sign();
        c.arrange(*this);
        const CheckReport report = checkInstallation(settings, server);
        EXPECT_EQ(checkExitCode(report.verdict), c.exitCode) << c.what;
        // gtest streams the message only when the check fails, so front() is read only when faults
        // is not empty.
        if (c.line.empty())
            EXPECT_TRUE(report.faults.empty()) << c.what << ": " << report.faults.front();
        else
            EXPECT_TRUE(hasLine(report.faults, c.line)) << c.what << ": " << report.summary;
        // No case may lead to a HEAD request: with a manifest, the package's size is known without
        // one.
        EXPECT_TRUE(server.heads.empty()) << c.what;
    }
}

// Without a usable manifest the whole package is the fetch; a damaged one is reported as such.
TEST_F(InstallationCheck, WithoutAUsableManifest) {
    // Without a manifest, the verdict is still 20, the whole package is the fetch, and exactly one
    // HEAD goes to the package.
    server.answer(kPackage + ".manifest", 404);
    CheckReport report = checkInstallation(settings, server);
    EXPECT_EQ(checkExitCode(report.verdict), 20);
    EXPECT_TRUE(hasLine(report.lines, "[信息]更新时下载完整升级包, 服务器未告知大小"));
    EXPECT_EQ(server.heads, std::vector<std::string>{kPackage});

    server.headSize = 1234;
    report = checkInstallation(settings, server);
    // 1234 / 1024 = 1.205, shown with two decimals as 1.21.
    EXPECT_TRUE(hasLine(report.lines, "[信息]更新时下载完整升级包:1.21 KB (1234字节)"));

    // A small version's package lies in its own folder; one the server does not have is a
    // fault of the server, as for a run.
    settings.smallVersion = "7";
    report = checkInstallation(settings, server);
    EXPECT_EQ(checkExitCode(report.verdict), 4);
    EXPECT_TRUE(
        hasLine(report.faults, "[错误]无法取得升级包(404):" + kBase + "1.0.0.2.7/client.rar"));
    settings.smallVersion.clear();

    // A manifest that answers but cannot be used gives code 5 and its own fault line.
    server.put(kPackage + ".manifest", "ZulUpdate-Manifest\t1.1\npackage\tx\n");
    report = checkInstallation(settings, server);
    EXPECT_EQ(checkExitCode(report.verdict), 5);
    EXPECT_TRUE(hasLine(report.faults, "[错误]升级包清单无法使用("));
}

// Installed at the version: a file edited in place is a difference, a dropped file the shop
// changed is not (an update leaves it).
TEST_F(InstallationCheck, AtTheVersionFilesDecide) {
    writeFile(settings.updaterDirectory + "ZulUpdate.installed", "version\t1.0.0.2\n");
    CheckReport report = checkInstallation(settings, server);
    EXPECT_EQ(checkExitCode(report.verdict), 0) << report.summary;

    const std::string escape = "old\x1b[2J.txt";  // a name that would clear a terminal
    // Adds a dropped entry whose name holds an escape character, with a file of that name changed
    // locally. It stays 0: the file is kept.
    server.put(kPackage + ".manifest",
               manifest + "dropped\t" + escape + "\t3\t" + std::string(64, 'a') + "\n");
    writeFile(settings.updaterDirectory + escape, "changed by the shop");
    report = checkInstallation(settings, server);
    EXPECT_EQ(checkExitCode(report.verdict), 0) << report.summary;
    // In the printed name, the escape character is shown as '?'.
    EXPECT_TRUE(
        hasLine(report.lines, "[信息]新版本已不再包含, 本机修改过, 更新时保留:old?[2J.txt"));

    // An edited shipped file turns the verdict into 21 and is listed by name.
    writeFile(settings.updaterDirectory + "a.txt", "alphA\n");
    report = checkInstallation(settings, server);
    EXPECT_EQ(checkExitCode(report.verdict), 21) << report.summary;
    EXPECT_TRUE(hasLine(report.lines, "[信息]与发布的不同:a.txt"));
}
