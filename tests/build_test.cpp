// SPDX-License-Identifier: BSD-2-Clause
//
// Tests of what the build makes of the programs, read from the built files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/spawn.h"

namespace {

using namespace support;

// The programs, every one that the build declares, need nothing but the C library at run
// time (and, built with the sanitizers, their runtimes).
TEST(Programs, NeedOnlyLibc)
{
	for (const char *program : {PROGRAM_PATHS}) {
		int out = memfd("readelf");
		pid_t pid = spawn({READELF_PATH, "-d", program}, out, 2);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid) << std::strerror(errno);
		std::istringstream lines(read_all(out));
		close(out);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			<< READELF_PATH " -d " << program << ": wait status " << status;
		std::vector<std::string> needed;
		for (std::string line; std::getline(lines, line);)
			if (line.find("(NEEDED)") != std::string::npos)
				needed.push_back(line.substr(line.find('[')));
#ifdef HANDOFF_SANITIZE
		std::erase_if(needed, [](const std::string &library) {
			return library.rfind("[libasan.so", 0) == 0 || library.rfind("[libubsan.so", 0) == 0;
		});
#endif
		ASSERT_EQ(needed.size(), 1u) << program;
		EXPECT_EQ(needed[0].rfind("[libc.so", 0), 0u) << program << " needs " << needed[0];
	}
}

} // namespace
