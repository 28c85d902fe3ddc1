// The entry of every test program: GoogleTest's own, except that a run in which no test was selected
// fails. A CTest entry's filter (its arguments or GTEST_FILTER) that matches nothing, after a rename
// or a typo, would otherwise pass without running anything.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0 && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "No test matches the filter \"%s\": nothing ran.\n", GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    return result;
}
