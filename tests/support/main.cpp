// SPDX-License-Identifier: BSD-2-Clause
//
// The test executables' main: GoogleTest's, but for its status when a test skipped. Each
// CTest test runs one case; one that skips, and so says why, exits 77, which CTest counts
// as a skip (SKIP_RETURN_CODE), and one that fails is counted failed, whatever its output
// says: GoogleTest's own "[  SKIPPED ]" in a failing test's output is no skip.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	int failed = RUN_ALL_TESTS();
	if (failed == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
		return 77;
	return failed;
}
