// SPDX-License-Identifier: BSD-2-Clause
//
// Tests of the test harness itself (support/): what the tests of the programs and of the main job
// rely on to mean what they say.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixture.h"

namespace {

using namespace support; // and so std::chrono_literals
using support::operator<<;

// Why a process refuses a namespace that is not fresh; and the fault library that makes
// unshare give one, as HOW (UNSHARE_NOT_FRESH) says.
const std::string NOT_FRESH =
	"no private IPC namespace: still in the one we were in, or in one that has key 5678";

Environment not_fresh(const char *how)
{
	return preload(UNSHARE_NOT_FRESH_PATH, {{"UNSHARE_NOT_FRESH", how}});
}

// A test binary killed midway leaves nothing running: its job dies with it, and the job's Server
// with the job. The job's test binary runs one of its slow cases and is killed while that case's
// Server spins; as a subreaper, this test inherits whatever outlives it.
TEST_F(HandOff, KilledTestLeavesNothingRunning)
{
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
	Process &inner = start(JOB_TEST_PATH, {.arguments = {"--gtest_filter=*ServerSlowToFill"}});
	auto below = [&] {
		std::vector<ProcessInfo> found;
		std::vector<pid_t> parents{inner.pid, getpid()};
		for (std::size_t i = 0; i < parents.size(); ++i)
			for (const ProcessInfo &p :
			     processes({.parent = parents[i], .zombies = false, .spared = {inner.pid}})) {
				found.push_back(p);
				parents.push_back(p.pid);
			}
		return found;
	};
	ASSERT_TRUE(eventually([&] { return listed(below()).find(" Server(") != std::string::npos; }, 10s))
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
	EXPECT_EQ(listed(left), "") << "outlived the killed test binary";
	for (const ProcessInfo &p : left)
		kill(p.pid, SIGKILL);
	prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Whatever signals the test ignores or blocks and descriptors it holds, a program starts with every
// signal at its default, none blocked and only 0, 1 and 2 open, unless the test asks for more.
struct InheritedCase {
	const char *name;
	Options options{}; // what the test asks for, and
	bool pass = false; // to pass its own descriptor
	unsigned long long sig_ign;
	unsigned long long sig_blk;
};

class StartedProgram : public HandOff, public ::testing::WithParamInterface<InheritedCase> {
protected:
	void TearDown() override
	{
		HandOff::TearDown();
		set_signals();
	}
};

TEST_P(StartedProgram, GetsNoSignalStateOrDescriptorOfTheTests)
{
	const InheritedCase &param = GetParam();
	// As set_signals() says a test may start, SIGUSR1 blocked too; the kernel must show it so.
	set_signals({SIGINT, SIGQUIT, 32, 33}, {SIGUSR1});
	Inherited test = inherited(getpid());
	ASSERT_EQ(test.ignored, 1ULL << (SIGINT - 1) | 1ULL << (SIGQUIT - 1) | 3ULL << 31);
	ASSERT_EQ(test.blocked, 1ULL << (SIGUSR1 - 1));
	int own = open("/dev/null", O_RDONLY);
	ASSERT_GE(own, 3) << std::strerror(errno);

	Options options = param.options;
	if (param.pass)
		options.passed = {own};
	Process &sleeper = start("/bin/sleep", {.arguments = {"100"}, .options = options});
	close(own);
	// Once it sleeps: the kernel names the process before exec has closed the descriptors
	// marked close-on-exec, so the name alone may show one of those.
	ASSERT_TRUE(eventually(
		[&] { return !processes({.pid = sleeper.pid, .name = "sleep", .state = 'S'}).empty(); }, 10s))
		<< "sleep never started";

	Inherited state = inherited(sleeper.pid);
	EXPECT_EQ(state.ignored, param.sig_ign);
	EXPECT_EQ(state.blocked, param.sig_blk);
	EXPECT_EQ(state.descriptors, (param.pass ? std::vector{0, 1, 2, own} : std::vector{0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Asked, StartedProgram,
			 ::testing::Values(InheritedCase{.name = "Nothing", .sig_ign = 0, .sig_blk = 0},
					   InheritedCase{
						   .name = "HangUpIgnoredTermBlockedDescriptorPassed",
						   .options = {.ignored = {SIGHUP}, .blocked = {SIGTERM}},
						   .pass = true,
						   .sig_ign = 1ULL << (SIGHUP - 1),
						   .sig_blk = 1ULL << (SIGTERM - 1)}),
			 RowName{});

// Where no private IPC namespace can be had, a test skips, saying why, with the status that
// CTest counts as a skip; a run under CI fails in the check runner, not here. This test binary
// (/proc/self/exe) runs one of its own tests with unshare refused, as NamespaceNotFresh does.
class NamespaceRefused : public HandOff {};

TEST_F(NamespaceRefused, TestSkipsSayingWhy)
{
	Ended inner = run("/proc/self/exe",
			  {.arguments = {"--gtest_filter=HandOff.KilledTestLeavesNothingRunning"},
			   .options = {.environment = preload(UNSHARE_REFUSED_PATH, {{"CI", "true"}})}});
	EXPECT_EQ(inner.code, 77) << inner.out;
	EXPECT_NE(inner.out.find("[  SKIPPED ] 1 test"), Bytes::npos) << inner.out;
	EXPECT_NE(inner.out.find("no private IPC namespace: unshare(CLONE_NEWIPC) needs CAP_SYS_ADMIN, and a "
				 "user namespace was refused: Operation not permitted"),
		  Bytes::npos)
		<< inner.out;
}

// A Client that private_ipc runs finds no segment.
TEST_F(HandOff, PrivateIpcRunsItsCommandInANamespaceOfItsOwn)
{
	create_segment(FILLED);
	Ended ended = run(PRIVATE_IPC_PATH, {.arguments = {CLIENT_PATH}});
	EXPECT_EQ(ended.code, 1);
	EXPECT_EQ(ended.out, "Shmid!");
	EXPECT_EQ(ended.err, "");
}

// Where unshare reports a namespace it did not make, private_ipc, and so every test, finds
// itself still in the one it was in, here one that has key 5678, and says so.
TEST_F(HandOff, PrivateIpcRefusesTheNamespaceItWasIn)
{
	create_segment(FILLED);
	Ended ended = run(PRIVATE_IPC_PATH,
			  {.arguments = {"/bin/true"}, .options = {.environment = not_fresh("same")}});
	EXPECT_EQ(ended.code, 77);
	EXPECT_EQ(ended.out, "");
	EXPECT_EQ(ended.err, "private_ipc: " + NOT_FRESH + "\n");
}

// Nor does a test run in a namespace that is not fresh, the one it started in or one that holds
// key 5678: it skips, saying why. The inner test starts in this test's own namespace, so that the
// machine's key stays untouched even where its guard fails.
struct NotFreshCase {
	const char *name;
	const char *how; // UNSHARE_NOT_FRESH of the fault library
};

class NamespaceNotFresh : public HandOff, public ::testing::WithParamInterface<NotFreshCase> {};

TEST_P(NamespaceNotFresh, TestNeverRunsInItSayingWhy)
{
	Ended inner = run("/proc/self/exe",
			  {.arguments = {"--gtest_filter=HandOff.WaitForSegmentWantsItsEveryByte"},
			   .options = {.environment = not_fresh(GetParam().how)}});
	EXPECT_EQ(inner.code, 77) << inner.out;
	EXPECT_NE(inner.out.find(NOT_FRESH), Bytes::npos) << inner.out;
}

INSTANTIATE_TEST_SUITE_P(Namespaces, NamespaceNotFresh,
			 ::testing::Values(NotFreshCase{"Same", "same"}, NotFreshCase{"HoldingKey", "keyed"}),
			 RowName{});

TEST(Eventually, FalseOnlyOnceAskedAtItsDeadline)
{
	EXPECT_FALSE(eventually([] { return false; }, 1ms));
	EXPECT_TRUE(eventually([] { return true; }, 0s)) << "a limit of 0 asks once";
	Clock::time_point start = Clock::now();
	EXPECT_TRUE(eventually([&] { return Clock::now() >= start + 20ms; }, 20ms))
		<< "not asked at its deadline";
}

// What the test leaves running: a shell that started a sleep in the background and became another.
class LeftRunning : public HandOff {
protected:
	void TearDown() override
	{
		HandOff::TearDown();
		if (shell_ <= 0)
			return;
		EXPECT_EQ(waitpid(shell_, nullptr, WNOHANG), -1)
			<< "the tear-down did not reap the test's process";
		EXPECT_EQ(left_in_group(shell_, false, 1s), "")
			<< "the tear-down left running what it started";
	}

	pid_t shell_ = 0;
};

TEST_F(LeftRunning, IsKilledAndReapedByTearDownWithWhatItStarted)
{
	shell_ = start("/bin/sh", {.arguments = {"-c", "sleep 100 & exec sleep 100"}}).pid;
	ASSERT_TRUE(eventually([&] { return !left_in_group(shell_, false, 0s).empty(); }, 10s))
		<< "the shell never started its sleep";
}

TEST_F(HandOff, CreatedSegmentSpoilsTheRestOfItsPage)
{
	create_segment(TOO_SMALL);
	void *address = shmat(shmget(KEY, 0, 0), nullptr, SHM_RDONLY);
	ASSERT_NE(address, reinterpret_cast<void *>(-1)) << std::strerror(errno);
	Bytes page(static_cast<const char *>(address), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
	shmdt(address);
	EXPECT_EQ(page, TOO_SMALL + Bytes(page.size() - TOO_SMALL.size(), '#'));
}

TEST_F(HandOff, WaitForSegmentWantsItsEveryByte)
{
	EXPECT_FALSE(wait_for_segment(FILLED, 0s)) << "no segment";
	create_segment(FILLED);
	EXPECT_TRUE(wait_for_segment(FILLED, 0s));
	EXPECT_FALSE(wait_for_segment(ALPHABET, 0s)) << "the segment begins with these";
	EXPECT_FALSE(wait_for_segment(FILLED + '#', 0s)) << "these begin with the segment";
}

} // namespace
