// SPDX-License-Identifier: BSD-2-Clause
//
// Tests of what the build makes of the programs, read from the built files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The programs need nothing but the C library at run time.
TEST(Programs, NeedOnlyLibc)
{
#ifdef HANDOFF_SANITIZE
	GTEST_SKIP() << "a sanitized build links the sanitizer runtimes";
#endif
	for (const char *program : {SERVER_PATH, CLIENT_PATH}) {
		std::string command = std::string("readelf -d '") + program + "'";
		FILE *pipe = popen(command.c_str(), "r");
		ASSERT_NE(pipe, nullptr);
		std::vector<std::string> needed;
		char line[512];
		while (std::fgets(line, sizeof line, pipe))
			if (std::strstr(line, "(NEEDED)"))
				needed.emplace_back(std::strchr(line, '['));
		ASSERT_EQ(pclose(pipe), 0) << command;
		ASSERT_EQ(needed.size(), 1u) << program;
		EXPECT_EQ(needed[0].rfind("[libc.so", 0), 0u) << program << " needs " << needed[0];
	}
}

} // namespace
