// SPDX-License-Identifier: BSD-2-Clause
//
// Tests of the test harness itself (support/): what the tests of the programs and of the
// main job rely on to mean what they say. Where no private IPC namespace can be had, a
// test says so, and fails under CI rather than pass untested; a test binary killed midway
// leaves nothing of what it started running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace support;
// For ADL: a failing row shows its name.
using support::operator<<;

// A test binary killed midway leaves nothing running: its job dies with it, and the job's
// Server with the job. The job's test binary runs one of its slow cases and is killed while
// that case's Server spins; as a subreaper, this test inherits whatever outlives it.
TEST_F(HandOff, KilledTestLeavesNothingRunning)
{
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
	Process &inner = start(JOB_TEST_PATH, {.arguments = {"--gtest_filter=*ServerSlowToFill"}});
	auto below = [&] {
		std::vector<ProcessInfo> found, all = processes();
		std::vector<pid_t> parents{inner.pid, getpid()};
		for (std::size_t i = 0; i < parents.size(); ++i)
			for (const ProcessInfo &p : all)
				if (p.parent == parents[i] && p.pid != inner.pid && p.state != 'Z') {
					found.push_back(p);
					parents.push_back(p.pid);
				}
		return found;
	};
	auto has_server = [](const std::vector<ProcessInfo> &found) {
		return std::any_of(found.begin(), found.end(),
				   [](const ProcessInfo &p) { return p.name == "Server"; });
	};
	ASSERT_TRUE(eventually([&] { return has_server(below()); }, 10s))
		<< "the test binary's job started no Server";

	// The inner case's job would go on for seconds: all must be gone well before that.
	kill(inner.pid, SIGKILL);
	finish(inner);
	std::vector<ProcessInfo> left;
	eventually(
		[&] {
			while (waitpid(-1, nullptr, WNOHANG) > 0)
				;
			return (left = below()).empty();
		},
		500ms, 5ms);
	for (const ProcessInfo &p : left) {
		ADD_FAILURE() << p.name << " (" << p.pid << ") outlived the killed test binary";
		kill(p.pid, SIGKILL);
	}
	while (waitpid(-1, nullptr, WNOHANG) > 0)
		;
	prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// What a test starts depends on nothing the test inherited: whatever signals the test
// ignores or blocks, and whatever descriptors it holds open, a program starts with every
// signal at its default, none blocked and no descriptor but 0, 1 and 2, unless the test
// asks for more.
struct InheritedCase {
	const char *name;
	std::vector<int> ignored{}; // what the test asks for
	std::vector<int> blocked{};
	bool pass = false; // the test's own descriptor
	unsigned long long sig_ign;
	unsigned long long sig_blk;
};

class StartedProgram : public HandOff, public ::testing::WithParamInterface<InheritedCase> {
protected:
	void TearDown() override
	{
		HandOff::TearDown();
		sigaction(SIGINT, &interrupt_, nullptr);
		sigaction(SIGQUIT, &quit_, nullptr);
		sigprocmask(SIG_SETMASK, &mask_, nullptr);
	}

	struct sigaction interrupt_ = {};
	struct sigaction quit_ = {};
	sigset_t mask_{};
};

TEST_P(StartedProgram, GetsNoSignalStateOrDescriptorOfTheTests)
{
	const InheritedCase &param = GetParam();
	// As a shell's background job starts, with SIGUSR1 blocked besides, and a descriptor
	// open across exec.
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGINT, &ignore, &interrupt_), 0);
	ASSERT_EQ(sigaction(SIGQUIT, &ignore, &quit_), 0);
	sigset_t usr1;
	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &mask_), 0);
	int own = open("/dev/null", O_RDONLY);
	ASSERT_GE(own, 3) << std::strerror(errno);

	Process &sleeper =
		start("/bin/sleep",
		      {.arguments = {"100"},
		       .options = {.ignored = param.ignored,
				   .blocked = param.blocked,
				   .passed = param.pass ? std::vector<int>{own} : std::vector<int>{}}});
	close(own);
	// Once it sleeps: the kernel names the process before exec has closed the descriptors
	// marked close-on-exec, so the name alone may show one of those.
	ASSERT_TRUE(eventually(
		[&] {
			for (const ProcessInfo &p : processes())
				if (p.pid == sleeper.pid)
					return p.name == "sleep" && p.state == 'S';
			return false;
		},
		10s))
		<< "sleep never started";

	Inherited state = inherited(sleeper.pid);
	// Of the ignored signals only the standard ones: the C library has its own.
	EXPECT_EQ(state.ignored & 0x7fffffff, param.sig_ign);
	EXPECT_EQ(state.blocked, param.sig_blk);
	std::vector<int> descriptors{0, 1, 2};
	if (param.pass)
		descriptors.push_back(own);
	EXPECT_EQ(state.descriptors, descriptors);
}

INSTANTIATE_TEST_SUITE_P(Asked, StartedProgram,
			 ::testing::Values(InheritedCase{.name = "Nothing", .sig_ign = 0, .sig_blk = 0},
					   InheritedCase{.name = "HangUpIgnoredTermBlockedDescriptorPassed",
							 .ignored = {SIGHUP},
							 .blocked = {SIGTERM},
							 .pass = true,
							 .sig_ign = 1ULL << (SIGHUP - 1),
							 .sig_blk = 1ULL << (SIGTERM - 1)}),
			 RowName{});

// Where no private IPC namespace can be had, a test skips, saying why, with the status that
// CTest counts as a skip; a run under CI fails in the check runner, not here. The test
// binary runs one of its own tests of the fixture with unshare refused.
TEST(NamespaceRefused, TestSkipsSayingWhy)
{
	int out = memfd("output");
	Environment environment = preload(UNSHARE_REFUSED_PATH);
	environment.emplace_back("CI", "true");
	std::string self = std::filesystem::read_symlink("/proc/self/exe");
	pid_t pid = spawn({self, "--gtest_filter=HandOff.KilledTestLeavesNothingRunning"}, out, out,
			  {.environment = environment});
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid) << std::strerror(errno);
	Bytes output = read_all(out);
	close(out);

	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "wait status " << status;
	EXPECT_NE(output.find("[  SKIPPED ] 1 test"), Bytes::npos) << output;
	EXPECT_NE(output.find("no private IPC namespace: unshare(CLONE_NEWIPC) needs CAP_SYS_ADMIN, and a "
			      "user namespace was refused: Operation not permitted"),
		  Bytes::npos)
		<< output;
}

} // namespace
