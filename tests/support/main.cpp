// SPDX-License-Identifier: BSD-2-Clause
//
// The test executables' main: GoogleTest's, but a run that skipped a test, and so said why,
// and failed none exits 77, which CTest counts as a skip (SKIP_RETURN_CODE). Each CTest test
// runs one case; one that fails counts as failed, whatever "[  SKIPPED ]" its output holds.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	int failed = RUN_ALL_TESTS();
	return failed == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : failed;
}
