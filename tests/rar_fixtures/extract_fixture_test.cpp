// The window's unpacking of a real package made by the RAR program, against bsdtar's.
#include <cstdlib>
#include <filesystem>

#include "archive_test_support.h"
#include "window_fixture.h"

namespace zul::test {
namespace {

// Reuses WindowTest as it stands, under the name of this suite.
class ExtractFixtureTest : public WindowTest {};

TEST_F(ExtractFixtureTest, ARealPackageUnpacksLikeBsdtar) {
    ZUL_REQUIRE_FIXTURES();
    const std::string package = fixture("test_read_format_rar_compress_normal.rar");
    // Copies the UnRAR.dll built here into the updater folder before the window starts.
    std::filesystem::copy_file(std::string(ZUL_BUILD_DIR) + "/unrar/UnRAR.dll",
                               updaterDir() + "UnRAR.dll");
    auto window =
        start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe"), QStringLiteral("5")});
    // Cleared so that the first memo line comes from ExtractPackage.
    window->mmoMain->clear();
    std::filesystem::create_directories(dir.file("bsdtar"));
    // bsdtar extracts the same package into its own folder as the reference. Paths are
    // single-quoted for the shell.
    ASSERT_EQ(std::system(("bsdtar -xf '" + package + "' -C '" + dir.file("bsdtar") + "'").c_str()),
              0);
    ASSERT_TRUE(window->ExtractPackage(package, dir.file("ours") + "/"));
    for (const char* name :
         {"LibarchiveAddingTest.html", "testdir/test.txt", "testdir/LibarchiveAddingTest.html"})
        EXPECT_EQ(readFile(dir.file("ours/") + name), readFile(dir.file("bsdtar/") + name)) << name;
    // Directories are not counted.
    EXPECT_EQ(memoTexts(*window).first(), QStringLiteral("文件和文件夹数量:4"));
}

}  // namespace
}  // namespace zul::test
