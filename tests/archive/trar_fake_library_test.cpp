// The component's failure paths across a real library boundary, with stand-in libraries that
// misbehave on purpose (see fake_unrar.cpp).
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "archive_test_support.h"
#include "recording_message_boxes.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

// Sets environment variables for one test and removes them afterwards.
class ScopedEnvironment {
public:
    // Overwrites any value already set and records the name so the destructor can unset it.
    void set(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        names_.push_back(name);
    }
    // Variables are removed, not restored to any value they had before the test.
    ~ScopedEnvironment() {
        for (const auto& name : names_) ::unsetenv(name.c_str());
    }

private:
    std::vector<std::string> names_;
};

// Loads fakeunrar.dll from the given folder. boxes stays null where a test does not check message
// boxes.
std::unique_ptr<TRAR> makeFakeTrar(const char* folder, MessageBoxes* boxes = nullptr) {
    auto rar = std::make_unique<TRAR>(CodePage("CP936"), folder, boxes);
    rar->setDllName("fakeunrar.dll");
    return rar;
}

// A library that cannot be used: the folder to load from and the file name asked for.
struct UnloadableCase {
    const char* name;
    const char* folder;
    const char* dllName;
};

class UnloadableLibrary : public ::testing::TestWithParam<UnloadableCase> {};

// When loading fails, OpenFile reports the single code 99 under roInitArchive, holds no library
// afterwards and sets the abort flag.
TEST_P(UnloadableLibrary, OpenFileReports99AndNoLibraryIsHeld) {
    TempDir temp;
    writeFile(temp.file("a.rar"), "not read");
    auto rar = std::make_unique<TRAR>(CodePage("CP936"), GetParam().folder, nullptr);
    rar->setDllName(GetParam().dllName);
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->OpenFile(u16(temp.file("a.rar"))));
    EXPECT_EQ(errors.reports,
              (std::vector<std::pair<int32_t, TRAROperation>>{{99, roInitArchive}}));
    EXPECT_FALSE(rar->isDLLLoaded());
    EXPECT_TRUE(rar->Aborted());
}

// The second case loads the build made without RARSetPassword, so the file exists but lacks an
// entry point. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Libraries, UnloadableLibrary,
    ::testing::Values(UnloadableCase{"NoSuchFile", ZUL_FAKE_UNRAR_DIR, "nonexistent.dll"},
                      UnloadableCase{"MissingEntryPoint", ZUL_INCOMPLETE_UNRAR_DIR,
                                     "FakeUnRAR.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakeLibrary, OldInterfaceVersionIsWarnedOncePerLoadAndStillUsed) {
    TempDir temp;
    writeFile(temp.file("a.rar"), "fake");
    ScopedEnvironment env;
    // Version 3 makes the component show its download warning on load, yet the opens below still
    // succeed.
    env.set("ZUL_FAKE_UNRAR_VERSION", "3");
    RecordingMessageBoxes boxes;
    auto rar = makeFakeTrar(ZUL_FAKE_UNRAR_DIR, &boxes);
    EXPECT_TRUE(rar->OpenFile(u16(temp.file("a.rar"))));
    EXPECT_TRUE(rar->OpenFile(u16(temp.file("a.rar"))));  // the library stays loaded
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "error");
    EXPECT_EQ(boxes.shown[0].caption, u"error");
    EXPECT_EQ(boxes.shown[0].text,
              u"please download the newest \"unrar.dll\" file. See http://www.rarlab.com");
    // Unloading makes the next OpenFile load the library again, and the warning comes a second
    // time: once per load, not once per component.
    rar->UnloadDLL();
    EXPECT_TRUE(rar->OpenFile(u16(temp.file("a.rar"))));
    EXPECT_EQ(boxes.shown.size(), 2u);
}

struct CodeCase {
    int code;
    bool abort;
};

class ReportedCode : public ::testing::TestWithParam<CodeCase> {};

// Only the codes of the fatal set stop the component (its abort flag).
TEST_P(ReportedCode, SetsTheAbortFlagOnlyForFatalCodes) {
    TempDir temp;
    writeFile(temp.file("a.rar"), "fake");
    ScopedEnvironment env;
    // The fake counts header reads from each open, so the second read fails after one entry has
    // been listed, which TotalFiles confirms.
    env.set("ZUL_FAKE_UNRAR_FAIL", "RARReadHeaderEx:2:" + std::to_string(GetParam().code));
    auto rar = makeFakeTrar(ZUL_FAKE_UNRAR_DIR);
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->OpenFile(u16(temp.file("a.rar"))));
    EXPECT_EQ(errors.reports.back(), std::make_pair(int32_t{GetParam().code}, roListFiles));
    EXPECT_EQ(rar->Aborted(), GetParam().abort);
    EXPECT_EQ(rar->ArchiveInformation().TotalFiles(), 1);  // what was listed before stays
}

// Of these codes only 13, 22 and 24 leave the abort flag clear.
INSTANTIATE_TEST_SUITE_P(Codes, ReportedCode,
                         ::testing::Values(CodeCase{11, true}, CodeCase{12, true},
                                           CodeCase{13, false}, CodeCase{14, true},
                                           CodeCase{15, true}, CodeCase{16, true},
                                           CodeCase{17, true}, CodeCase{18, true},
                                           CodeCase{19, true}, CodeCase{20, true},
                                           CodeCase{21, true}, CodeCase{22, false},
                                           CodeCase{24, false}, CodeCase{99, true}));

// No handle: the library's reason for it (no RAR archive, cannot be opened) is the archive's
// failure and is reported; a library that gives no reason is reported as 99.
TEST(FakeLibrary, NoHandleFromTheLibraryReportsItsReasonOr99) {
    for (const auto& [reason, reported] :
         {std::pair{15, 15}, std::pair{14, 14}, std::pair{-1, 99}}) {
        TempDir temp;
        writeFile(temp.file("a.rar"), "fake");
        ScopedEnvironment env;
        // The first open returns no handle. A reason below 0 makes the fake leave OpenResult at 0,
        // which the component reports as 99.
        env.set("ZUL_FAKE_UNRAR_FAIL", "RAROpenArchiveEx:1:" + std::to_string(reason));
        auto rar = makeFakeTrar(ZUL_FAKE_UNRAR_DIR);
        ErrorLog errors;
        errors.attach(*rar);
        EXPECT_FALSE(rar->OpenFile(u16(temp.file("a.rar"))));
        EXPECT_EQ(errors.reports,
                  (std::vector<std::pair<int32_t, TRAROperation>>{{reported, roInitArchive}}))
            << reason;
        EXPECT_TRUE(rar->ArchiveInformation().Opened());
    }
}

TEST(FakeLibrary, CommentStateErrorIsReportedAndFailsTheOpen) {
    TempDir temp;
    writeFile(temp.file("a.rar"), "fake");
    ScopedEnvironment env;
    // The open itself succeeds, but the comment state carries 20, which is reported under
    // roInitArchive and fails OpenFile.
    env.set("ZUL_FAKE_UNRAR_FAIL", "RAROpenArchiveExComment:1:20");
    auto rar = makeFakeTrar(ZUL_FAKE_UNRAR_DIR);
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->OpenFile(u16(temp.file("a.rar"))));
    EXPECT_EQ(errors.reports,
              (std::vector<std::pair<int32_t, TRAROperation>>{{20, roInitArchive}}));
}

TEST(FakeLibrary, CloseFailureIsReportedAndFailsTheExtraction) {
    TempDir temp;
    writeFile(temp.file("a.rar"), "fake");
    ScopedEnvironment env;
    // OpenFile opens and closes the archive once, so close call 2 is the one Extract makes. Its
    // failure is still reported under roInitArchive.
    env.set("ZUL_FAKE_UNRAR_FAIL", "RARCloseArchive:2:17");
    auto rar = makeFakeTrar(ZUL_FAKE_UNRAR_DIR);
    ASSERT_TRUE(rar->OpenFile(u16(temp.file("a.rar"))));
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->Extract(temp.dir(), true));
    EXPECT_EQ(errors.reports,
              (std::vector<std::pair<int32_t, TRAROperation>>{{17, roInitArchive}}));
}

// A handler that throws in the middle of a pass over the archive: the archive is closed before
// the exception reaches the caller, whichever operation was running.
TEST(FakeLibrary, HandlerExceptionClosesTheArchiveBeforeItIsThrownAgain) {
    struct Case {
        const char* operation;
        std::function<void(TRAR&, const std::string&)> run;
    };
    const Case cases[] = {
        {"List", [](TRAR& rar, const std::string&) { rar.List(); }},
        {"Extract", [](TRAR& rar, const std::string& out) { rar.Extract(out, true); }},
        {"Test", [](TRAR& rar, const std::string&) { rar.Test(); }},
    };
    for (const auto& c : cases) {
        TempDir temp;
        writeFile(temp.file("a.rar"), "fake");
        ScopedEnvironment env;
        env.set("ZUL_FAKE_UNRAR_CLOSE_LOG", temp.file("closes.log"));
        auto rar = makeFakeTrar(ZUL_FAKE_UNRAR_DIR);
        ASSERT_TRUE(rar->OpenFile(u16(temp.file("a.rar")))) << c.operation;
        // OpenFile's own pass has already closed the archive, so the log starts with one line.
        ASSERT_EQ(readFile(temp.file("closes.log")), "close\n") << c.operation;
        // Every open's first entry fails, and the error handler throws on it.
        env.set("ZUL_FAKE_UNRAR_FAIL", std::string("RARProcessFile:1:21"));
        rar->OnError = [](TRAR&, int32_t code, TRAROperation) {
            if (code != 0) throw std::runtime_error("handler failed");
        };
        // Each operation must let the handler's exception reach the caller.
        EXPECT_THROW(c.run(*rar, temp.file("out")), std::runtime_error) << c.operation;
        // The second line is the close of the interrupted pass. Without it, the archive would
        // still be open when the exception arrived.
        EXPECT_EQ(readFile(temp.file("closes.log")), "close\nclose\n") << c.operation;
    }
}

TEST(FakeLibrary, ExtractHandsTheLibraryTheFolderOrTheFullDestinationName) {
    TempDir temp;
    writeFile(temp.file("a.rar"), "fake");
    ScopedEnvironment env;
    env.set("ZUL_FAKE_UNRAR_ENTRIES", "1");
    // With one entry, each pass makes one RARProcessFile call, logged as operation, folder and
    // name, with - for a null pointer.
    env.set("ZUL_FAKE_UNRAR_LOG", temp.file("calls.log"));
    auto rar = makeFakeTrar(ZUL_FAKE_UNRAR_DIR);
    ASSERT_TRUE(rar->OpenFile(u16(temp.file("a.rar"))));
    // With folders, the library gets the output folder with a trailing slash and no name. Without
    // them, it gets only the full destination name.
    ASSERT_TRUE(rar->Extract(temp.file("out"), true));
    ASSERT_TRUE(rar->Extract(temp.file("out"), false));
    // The first line comes from OpenFile's listing pass, before either extraction.
    EXPECT_EQ(readFile(temp.file("calls.log")),
              "process 0 - -\n"  // listing skips
              "process 2 " +
                  temp.file("out") +
                  "/ -\n"  // with folders
                  "process 2 - " +
                  temp.file("out") + "/entry1.txt\n");  // without
}

}  // namespace
}  // namespace zul::test
