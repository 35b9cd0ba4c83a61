/*
 * Tests command_line.h. The cases cover which version texts CheckVersionFormat accepts, how
 * readArguments trims arguments and reads the update type, and whether rerunScript produces a sh
 * script that passes every argument through unchanged.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "temp_dir.h"

using namespace zul;

TEST(CheckVersionFormat, FourFieldsByTheDelimitedTextRule) {
    const struct {
        const char16_t* text;
        bool valid;
    } cases[] = {
        {u"1.2.3.4", true},      {u"a.b.c.d", true},
        {u"1.2.3.", true},       {u"1..3.4", true},
        {u"1 2.3.4", true},      {u"1.2.3", false},
        {u"1.2.3.4.5", false},   {u"", false},
        {u"\"1.2\".3.4", false}, {u"\"1.2\".3.4.5", true},
        {u" 1.2.3.4 ", true},    {u"1.2.3.4\n", true},  // the line break only ends the fourth field
        {u"1.2.3.4 5", false},   {u"1.2.3.4.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckVersionFormat(QString::fromUtf16(c.text)), c.valid)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(ReadArguments, TrimsEachArgumentAndReadsTheType) {
    CommandLineArguments a =
        readArguments({QStringLiteral(" 1.2.3.4\t"), QStringLiteral("\x01 app.exe "),
                       QStringLiteral("5"), QStringLiteral(" 2 "), QStringLiteral("ignored")});
    EXPECT_EQ(a.UpdateVersion, QStringLiteral("1.2.3.4"));
    EXPECT_EQ(a.RunProjectName, QStringLiteral("app.exe"));
    EXPECT_EQ(a.SVersionFileName, QStringLiteral("5"));
    EXPECT_EQ(a.UpdateType, 2);
    // A fourth argument that is not a whole number, or none at all, gives -1. A negative number is
    // taken as written.
    for (const char* fourth : {"x", "", "1.5", "2x"})
        EXPECT_EQ(readArguments({"1.2.3.4", "a", "5", fourth}).UpdateType, -1) << fourth;
    EXPECT_EQ(readArguments({"1.2.3.4", "a"}).UpdateType, -1);
    EXPECT_EQ(readArguments({"1.2.3.4", "a", "", "-3"}).UpdateType, -3);
}

TEST(RerunScript, RepeatsExactlyTheSameArgumentsUnderSh) {
    test::TempDir dir;
    // A recorder stands in for the updater: it writes each argument on a line of its own.
    std::string recorder = dir.file("recorder.sh");
    // The recorder writes the arguments it receives, one per line, so the test can compare exactly
    // what came through.
    test::writeFile(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                  dir.file("args.txt") + "\"\n");
    ::chmod(recorder.c_str(), 0755);
    // The first element is the program to run. The others carry quotes, a variable, a command
    // substitution, a semicolon, non-ASCII text and an empty argument, which must come through
    // literally, the empty one as an empty last line.
    std::vector<std::string> commandLine = {recorder, "1.2.3.4", "it's \"quoted\" $HOME `id`;",
                                            "斐络 app.exe", ""};
    std::string script = rerunScript(commandLine);
    EXPECT_EQ(script.substr(0, 10), "#!/bin/sh\n");
    test::writeFile(dir.file("rerun.cmd"), script);
    // The script is run through sh explicitly, so it needs no execute permission.
    ASSERT_EQ(std::system(("sh " + dir.file("rerun.cmd")).c_str()), 0);
    EXPECT_EQ(test::readFile(dir.file("args.txt")),
              "1.2.3.4\nit's \"quoted\" $HOME `id`;\n斐络 app.exe\n\n");
}
