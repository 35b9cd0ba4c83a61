// The main() of every test program. GoogleTest counts a skipped test as passed, so a program whose
// tests were skipped (a fixture folder missing, no mount namespace) would show as passed in CTest.
// This one ends with ZUL_TEST_SKIPPED_EXIT_CODE instead when nothing failed but something was
// skipped, and CTest, told that code (SKIP_RETURN_CODE), reports the program as skipped. A failure
// still ends it with a failure.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    if (failed != 0) return failed;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    // A skip in a global set-up runs no test at all (GoogleTest still prints them as passed); it
    // shows only in the ad hoc result.
    if (unit.ad_hoc_test_result().Skipped()) {
        std::fprintf(stderr,
                     "*** SKIPPED: no test of this program ran, see the set-up above ***\n");
    } else if (unit.skipped_test_count() > 0) {
        std::fprintf(stderr, "*** SKIPPED: %d test(s) of this program did not run, see above ***\n",
                     unit.skipped_test_count());
    } else {
        return 0;
    }
    return ZUL_TEST_SKIPPED_EXIT_CODE;
}
