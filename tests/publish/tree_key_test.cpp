// The key a tree records: the record's text, the first signed publication recording it, another
// key refused, a change of keys signed by the key it replaces, and zul-publish verify saying what
// is wrong with a tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ed25519.h"
#include "publisher_command.h"
#include "temp_dir.h"
#include "tree_key.h"

using namespace zul;
using namespace zul::test;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh TempDir; SetUp makes two key pairs, "first" and "second", and a client
// folder holding one file. The tree folder "update" is only a path until a publish command writes
// into it.
class TreeKeyCommands : public ::testing::Test {
protected:
    TempDir dir;
    // Members initialise in declaration order, so dir must stay declared above tree, because tree
    // is built from dir.file.
    std::string tree = dir.file("update");

    void SetUp() override {
        // keygen writes name.pem, the key that signs, and name.pub. A failing ASSERT here ends
        // SetUp, so the test body never runs against missing keys.
        for (const char* name : {"first", "second"})
            ASSERT_EQ(publisher("keygen " + dir.file(std::string(name) + ".pem") + " " +
                                dir.file(std::string(name) + ".pub"))
                          .exitCode,
                      0);
        // Every publishWith packages this folder under the package name client.
        fs::create_directories(dir.file("client"));
        writeFile(dir.file("client/a.txt"), "a");
    }
    std::string key(const std::string& name) const {
        // Dereferences the decoded optional without a check, so it relies on keygen having written
        // a readable .pub. Tests compare records with this value and pass it to publicKeyText to
        // match printed output.
        return *decodePublicKey(readFile(dir.file(name + ".pub")));
    }
    // Builds the command as: tree, --key name.pem, --package version, then the package name client
    // and its folder.
    PublisherOutcome publishWith(const std::string& keyName, const std::string& version) const {
        return publisher(tree + " --key " + dir.file(keyName + ".pem") + " --package " + version +
                         " client " + dir.file("client"));
    }
};

}  // namespace

// Round-trips a changed record (key b, serial 2, previous a). signedBy gives the previous key when
// there is one, and otherwise the record's own key, as the serial-1 record shows.
TEST(TreeKeyRecord, ReadsWhatItWritesAndRefusesWhatItCannotTrust) {
    const std::string a = *decodePublicKey(generateEd25519KeyPair().publicBase64);
    const std::string b = *decodePublicKey(generateEd25519KeyPair().publicBase64);
    const TreeKey changed{b, 2, a};
    const TreeKey read = parseTreeKey(treeKeyText(changed));
    EXPECT_EQ(read.key, b);
    EXPECT_EQ(read.serial, 2u);
    EXPECT_EQ(read.previous, a);
    EXPECT_EQ(read.signedBy(), a);
    EXPECT_EQ(parseTreeKey(treeKeyText(TreeKey{a, 1, {}})).signedBy(), a);
    // Later minor formats may add lines; the reader skips them.
    EXPECT_EQ(parseTreeKey("ZulUpdate-Publisher-Key\t1.3\r\nkey\t" + publicKeyText(a) +
                           "\r\nrotation\tlater\r\nserial\t1\r\n")
                  .key,
              a);
    // Each bad text must throw. In order: an empty text, major version 2, no key line, an
    // unreadable key, serial 0, no serial, serial 2 without previous, serial 1 with previous, and
    // two key lines. These use bare \n, where the accepted text above uses \r\n.
    const std::string k = publicKeyText(a);
    for (const std::string& bad : std::vector<std::string>{
             std::string(), "ZulUpdate-Publisher-Key\t2.0\nkey\t" + k + "\nserial\t1\n",
             "ZulUpdate-Publisher-Key\t1.0\nserial\t1\n",
             "ZulUpdate-Publisher-Key\t1.0\nkey\tnot a key\nserial\t1\n",
             "ZulUpdate-Publisher-Key\t1.0\nkey\t" + k + "\nserial\t0\n",
             "ZulUpdate-Publisher-Key\t1.0\nkey\t" + k + "\n",
             "ZulUpdate-Publisher-Key\t1.0\nkey\t" + k + "\nserial\t2\n",
             "ZulUpdate-Publisher-Key\t1.0\nkey\t" + k + "\nserial\t1\n" + "previous\t" + k + "\n",
             "ZulUpdate-Publisher-Key\t1.0\nkey\t" + k + "\nkey\t" + k + "\nserial\t1\n"})
        EXPECT_THROW(parseTreeKey(bad), TreeKeyError) << bad;
}

// The first publish with a key prints it and records it. A publish with any other key is refused.
TEST_F(TreeKeyCommands, TheFirstSignedPublicationRecordsTheKeyAndAnotherKeyIsRefused) {
    const PublisherOutcome first = publishWith("first", "1.2.3.4");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("publisher.key: the tree's key is " + publicKeyText(key("first"))),
              std::string::npos)
        << first.output;
    const std::optional<TreeKey> recorded = readTreeKey(tree);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->key, key("first"));

    const PublisherOutcome other = publishWith("second", "1.2.3.5");
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.output.find("the tree records the key " + publicKeyText(key("first")) +
                                ", not the key given (" + publicKeyText(key("second")) + ")"),
              std::string::npos)
        << other.output;
    // The refused version leaves no folder behind, and that same version then publishes with the
    // recorded key.
    EXPECT_FALSE(fs::exists(tree + "/1.2.3.5"));
    EXPECT_EQ(publishWith("first", "1.2.3.5").exitCode, 0);
}

// With publisher.key and its signature deleted, the tree has signed files but no record. The key
// is then judged from those signatures: second is refused and no record is written, and the next
// publish with first writes the record.
TEST_F(TreeKeyCommands, ATreeSignedBeforeItRecordedAKeyAcceptsOnlyThatKey) {
    ASSERT_EQ(publishWith("first", "1.2.3.4").exitCode, 0);
    fs::remove(tree + "/publisher.key");
    fs::remove(tree + "/publisher.key.sig");
    const PublisherOutcome other = publishWith("second", "1.2.3.5");
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.output.find("the tree's files are signed with another key"), std::string::npos)
        << other.output;
    EXPECT_FALSE(fs::exists(tree + "/publisher.key"));
    ASSERT_EQ(publishWith("first", "1.2.3.5").exitCode, 0);
    EXPECT_EQ(readTreeKey(tree)->key, key("first"));
}

TEST_F(TreeKeyCommands, AChangeOfKeysIsSignedByTheKeyItReplaces) {
    ASSERT_EQ(publishWith("first", "1.2.3.4").exitCode, 0);
    // The prefix ends in --key, so each call appends the key that signs the change.
    const std::string rekey = "rekey " + tree + " --new-key " + dir.file("second.pub") + " --key ";
    // Signing the change with second, which the tree does not record, fails and leaves the record
    // on first.
    const PublisherOutcome wrong = publisher(rekey + dir.file("second.pem"));
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.output.find("the tree records the key"), std::string::npos) << wrong.output;
    EXPECT_EQ(readTreeKey(tree)->key, key("first"));

    // With the recorded key, the record becomes key second, previous first, serial 2, and its
    // signature verifies with first.
    const PublisherOutcome changed = publisher(rekey + dir.file("first.pem"));
    ASSERT_EQ(changed.exitCode, 0) << changed.output;
    const std::optional<TreeKey> record = readTreeKey(tree);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->key, key("second"));
    EXPECT_EQ(record->previous, key("first"));
    EXPECT_EQ(record->serial, 2u);
    EXPECT_TRUE(verifyEd25519(key("first"), readFile(tree + "/publisher.key"),
                              readFile(tree + "/publisher.key.sig")));
    // Run again (as after a kill), the change is already whole: nothing else happens.
    EXPECT_EQ(publisher(rekey + dir.file("first.pem")).exitCode, 0);
    EXPECT_EQ(readTreeKey(tree)->serial, 2u);

    // After the change only the new key may publish.
    EXPECT_EQ(publishWith("first", "1.2.3.5").exitCode, 1);
    EXPECT_EQ(publishWith("second", "1.2.3.5").exitCode, 0);
    // The files signed before the change verify with the old key only: verify names them.
    const PublisherOutcome verified = publisher("verify " + tree);
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_NE(verified.output.find("1.2.3.4/client.rar.sig: does not verify with the key " +
                                   publicKeyText(key("second"))),
              std::string::npos)
        << verified.output;
    EXPECT_EQ(verified.output.find("1.2.3.5/client.rar.sig"), std::string::npos) << verified.output;
    EXPECT_EQ(verified.output.find("publisher.key"), std::string::npos)
        << "the record is signed by the key it replaces: " << verified.output;
}

TEST_F(TreeKeyCommands, VerifySaysWhatIsWrongWithATree) {
    fs::create_directories(dir.file("v2"));
    // The second version keeps the first version's 20000 bytes and adds text at the end; the
    // assertion below needs the second version to hold a patch.
    writeFile(dir.file("v2/a.txt"), std::string(20000, 'x') + "changed");
    writeFile(dir.file("client/a.txt"), std::string(20000, 'x'));
    // The file that ZUL_STAMPED_2001 names is given as updater 2.0.0.1.
    fs::copy_file(ZUL_STAMPED_2001, dir.file("ZulUpdate"));
    ASSERT_EQ(publishWith("first", "1.2.3.4").exitCode, 0);
    const PublisherOutcome second =
        publisher(tree + " --key " + dir.file("first.pem") + " --package 1.2.3.5 client " +
                  dir.file("v2") + " --updater 2.0.0.1 " + dir.file("ZulUpdate"));
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const PublisherOutcome clean = publisher("verify " + tree + " --key " + dir.file("first.pub"));
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    EXPECT_NE(clean.output.find(" 0 problems"), std::string::npos) << clean.output;
    const std::string patchFolder = tree + "/1.2.3.5/client.rar.patches";
    ASSERT_TRUE(fs::exists(patchFolder)) << "the second version has a patch";
    // Takes the first entry of the patch folder. Its path below tree is later moved under the copy
    // with substr(tree.size()).
    const std::string patch = fs::directory_iterator(patchFolder)->path().string();

    // Each case holds a label, a change to the copied tree, and text that verify's output must
    // contain.
    const struct {
        const char* what;
        std::function<void(const std::string& copy)> damage;
        std::string says;
    } cases[] = {
        {"a package changed",
         [](const std::string& copy) {
             std::string bytes = readFile(copy + "/1.2.3.4/client.rar");
             // Flips the low bit of the byte 30 from the end, so the package needs at least 30
             // bytes.
             bytes[bytes.size() - 30] ^= 1;
             writeFile(copy + "/1.2.3.4/client.rar", bytes);
         },
         "1.2.3.4/client.rar: is not the package its manifest describes"},
        {"a signature removed",
         [](const std::string& copy) { fs::remove(copy + "/1.2.3.5/client.rar.manifest.sig"); },
         "1.2.3.5/client.rar.manifest: no signature"},
        {"a patch replaced",
         [&](const std::string& copy) {
             writeFile(copy + patch.substr(tree.size()), "not the patch");
         },
         "is not the patch its manifest lists"},
        {"the version text names an updater the tree lacks",
         [](const std::string& copy) {
             fs::remove(copy + "/zulupdate/2.0.0.1.exe");
             fs::remove(copy + "/zulupdate/2.0.0.1.exe.sig");
         },
         "zulupdate/zulupdateversion.txt: names the updater 2.0.0.1, which the tree does not hold"},
        {"the key record signed by someone else",
         [&](const std::string& copy) {
             // Re-signs the unchanged record with second.pem, while the record still names first.
             writeFile(copy + "/publisher.key.sig", signEd25519(readFile(dir.file("second.pem")),
                                                                readFile(copy + "/publisher.key")));
         },
         "publisher.key.sig: not a signature of publisher.key"},
    };
    // Every case starts from a fresh full copy, so damage never piles up and the original tree
    // stays whole; verify runs without --key.
    for (const auto& c : cases) {
        const std::string copy = dir.file("copy");
        fs::remove_all(copy);
        fs::copy(tree, copy, fs::copy_options::recursive);
        c.damage(copy);
        const PublisherOutcome outcome = publisher("verify " + copy);
        EXPECT_EQ(outcome.exitCode, 1) << c.what << "\n" << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << c.what << "\n"
                                                                  << outcome.output;
    }
}

// A planned rotation: the tree records the new key, then every file is signed anew with it. The
// key record keeps the signature of the key it replaces, so the whole tree then checks clean.
TEST_F(TreeKeyCommands, ARotationLeavesATreeThatChecksCleanWithTheNewKey) {
    // rekey records second, signed with first. resign then signs the files with second, given
    // first.pub as the previous key. The record's signature still verifies with first, and verify
    // passes both without --key and with second.pub.
    ASSERT_EQ(publishWith("first", "1.2.3.4").exitCode, 0);
    ASSERT_EQ(publisher("rekey " + tree + " --key " + dir.file("first.pem") + " --new-key " +
                        dir.file("second.pub"))
                  .exitCode,
              0);
    const PublisherOutcome resigned =
        publisher("resign " + tree + " --key " + dir.file("second.pem") + " --previous-key " +
                  dir.file("first.pub"));
    ASSERT_EQ(resigned.exitCode, 0) << resigned.output;
    EXPECT_TRUE(verifyEd25519(key("first"), readFile(tree + "/publisher.key"),
                              readFile(tree + "/publisher.key.sig")));
    const PublisherOutcome verified = publisher("verify " + tree);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_EQ(publishWith("second", "1.2.3.5").exitCode, 0);
    EXPECT_EQ(publisher("verify " + tree + " --key " + dir.file("second.pub")).exitCode, 0);
}
