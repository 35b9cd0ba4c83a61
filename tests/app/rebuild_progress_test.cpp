// The figures a rebuild shows in the download panels: done is what was fetched of what must be
// fetched (not of the package), a request asked again counts its bytes once, and the name shown
// is the entry whose bytes came last.
#include <gtest/gtest.h>

#include "rebuild_progress.h"

using namespace zul;

TEST(RebuildProgress, CountsTheFetchedBytesOfWhatMustBeFetchedAndNamesTheirEntry) {
    PackageManifest manifest;
    manifest.packageSize = 1000;
    manifest.pieces = {{0, 100, {}, {}, {}},
                       {100, 400, {}, "bin/app.so", {}},
                       {500, 50, {}, {}, {}},
                       {550, 450, {}, "data/大.dat", {}}};
    manifest.patches = {{"bin/lib.so", {}, 30, {}, "client.rar.patches/x.zst"}};
    RebuildProgress progress(manifest);
    progress.start();
    EXPECT_EQ(progress.percentDone(), 0.0);
    EXPECT_EQ(progress.entry(), "");

    progress.planned({{"", 200, 100}, {"", 560, 100}});
    EXPECT_EQ(progress.toFetch(), 200u);
    progress.received(0, 50);
    EXPECT_EQ(progress.entry(), "bin/app.so");
    progress.received(1, 100);
    EXPECT_EQ(progress.entry(), "data/大.dat");
    progress.received(0, 50);  // asked again from the bytes it had: nothing new
    EXPECT_EQ(progress.fetched(), 150u);
    EXPECT_DOUBLE_EQ(progress.percentDone(), 75.0);

    // A second fetch (a patch that failed, its entry fetched by range) adds to both.
    progress.planned({{"client.rar.patches/x.zst", 0, 30}, {"", 500, 10}});
    progress.received(0, 30);
    EXPECT_EQ(progress.entry(), "bin/lib.so");
    progress.received(1, 10);
    EXPECT_EQ(progress.entry(), "bin/lib.so") << "archive headers have no name of their own";
    EXPECT_EQ(progress.toFetch(), 240u);
    EXPECT_EQ(progress.fetched(), 190u);
    EXPECT_GE(progress.elapsed().count(), 0);
}
