// SPDX-License-Identifier: BSD-2-Clause
//
// Black-box tests of the main job, handoff_job, as a job that ends by itself ends: a true
// hand-off whatever the Server's pace, or a failure in bounded time with its reason, its
// limits and the arguments it refuses, each also in the time it takes (support/job.h says
// what every test checks). What comes to the job from outside while it runs is
// job_signals_test.cpp's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/job.h"

namespace {

using namespace std::chrono_literals;
using namespace support;
using support::operator<<;

const Bytes USAGE = "usage: handoff_job [--ready SECONDS] [--end SECONDS] SERVER CLIENT\n";

// Each row a job and how it ends; the fields in the order a row is read, not packed.
struct Outcome { // NOLINT(clang-analyzer-optin.performance.Padding)
	const char *name;
	Job job{};                         // as the test starts it
	const char *server_name = nullptr; // Server is run through a link of this name
	std::optional<Bytes> before{};     // the segment's bytes before the job, nullopt for none
	Ends ends{};
	double at_least = 0; // seconds the job takes
	double at_most = 10; // below the ready limit's default of 20 s
	int wakeups = 0;     // the most times the job may go to sleep, when not 0
};

class Outcomes : public MainJob, public ::testing::WithParamInterface<Outcome> {};

TEST_P(Outcomes, TrueHandOffOrBoundedFailureWithReason)
{
	const Outcome &row = GetParam();
#ifdef HANDOFF_SANITIZE
	if (row.job.how.without_proc)
		GTEST_SKIP() << "a sanitized job reads /proc itself before its main";
#endif
	if (row.job.how.nested_pid_namespace && geteuid() != 0)
		GTEST_SKIP() << "needs root, to choose PIDs";
	if (row.job.how.without_proc && lacks(hiding_proc_refused()))
		return;
	if (row.before)
		create_segment(*row.before);
	Job job = row.job;
	if (row.server_name)
		std::filesystem::create_symlink(SERVER_PATH, job.server_path = scratch_file(row.server_name));
	expect_ends(finish_job(start_job(job)), row.ends);
	EXPECT_GE(seconds_, row.at_least) << "the job gave up before its limit";
	EXPECT_LE(seconds_, row.at_most) << "the job went on past its limit";
	if (row.wakeups) {
		EXPECT_LE(wakeups_, row.wakeups) << "the job woke more often than its pauses allow";
	}
}

// A Server not waiting within a ready limit of 1 s, well below its default of 20 s: the job
// kills it after that second, and looks at it meanwhile at most five times a second.
Outcome not_waiting(const char *name, const char *delay)
{
	return {.name = name,
		.job = {.options = {"--ready", "1"}, .server = {{"DELAY_FILL", delay}}},
		.ends = fails("Server was not waiting for the mark within 1 s; killed it", ZEROS),
		.at_least = 1,
		// Five, those of start and clean-up, and room for a loaded or sanitized job; not twenty.
		.wakeups = 12};
}

// Arguments the job refuses with its usage line.
Outcome refused(const char *name, const std::vector<std::string> &arguments)
{
	return {.name = name, .job = {.arguments = arguments}, .ends = {2, "", USAGE, std::nullopt}};
}

// A call of the job that fails (JOB_CALL_FAILS): the job fails at once, saying why, well
// before the 5 s that its clean-up may take.
constexpr double AT_ONCE = 2.5;
Outcome call_fails(const char *name, const char *call, const std::string &reason)
{
	return {.name = name,
		.job = {.server = {{"JOB_CALL_FAILS", call}}},
		.ends = fails(reason, std::nullopt),
		.at_most = AT_ONCE};
}

const Outcome OUTCOMES[] = {
	{.name = "CompletesHandOff"},
	// Preempted for seconds between attaching and filling, as on a loaded machine.
	{.name = "ServerSlowToFill", .job = {.server = {{"DELAY_FILL", "spin 2"}}}, .at_least = 2},
	// Asleep, but not yet attached: not waiting.
	{.name = "ServerSleepsBeforeAttaching",
	 .job = {.server = {{"DELAY_FILL", "before 2"}}},
	 .at_least = 2},
	// In an uninterruptible sleep before its fill, as behind a slow disk: not waiting.
	{.name = "ServerStuckBeforeFill", .job = {.server = {{"DELAY_FILL", "stuck 1"}}}, .at_least = 1},
	// Its name holds ") R ", which a parse of /proc/PID/stat at the first ")" takes for a state.
	{.name = "ServerNamedWithParenthesis", .server_name = "Server) R x"},
	// An ignored SIGCHLD would have the kernel reap the programs behind the job's back.
	{.name = "StartedWithSigchldIgnored", .job = {.how = {.ignored = {SIGCHLD}}}},
	// Nor may it keep the job from waking as a child ends: the clean-up that kills what
	// Client left waits for the kill's SIGCHLD, up to its limit of 5 s.
	{.name = "StartedWithSigchldIgnoredClientLeavesProcess",
	 .job = {.client_script = CLIENT_LEAVING_SLEEP, .how = {.ignored = {SIGCHLD}}},
	 .at_most = 4},
	not_waiting("ServerNeverFills", "spin 1000"),
	not_waiting("ServerStopped", "stop"),
	// Asleep before its fill, it looks as if waiting: Client marks an empty segment, the
	// fill erases the mark, and the job must not wait for ever. It waits for the Server's
	// end without polling. The end limit is above its default of 3 s, so that the lower
	// bound tells one from the other however loaded the machine.
	{.name = "ServerNotEndingAfterMark",
	 .job = {.options = {"--end", "4"}, .server = {{"DELAY_FILL", "sleep 1000"}}},
	 .ends = {1, "\nClient exit status: 0\n",
		  "handoff: Server did not end within 4 s of the mark; killed it\n", MARKED_EMPTY},
	 .at_least = 4,
	 .wakeups = 50},
	{.name = "ServerCannotHaveSegment",
	 .before = TOO_SMALL,
	 .ends = fails("Server ended with status 1 before it was waiting, saying: Shmid!", TOO_SMALL)},
	// With the job's stdout closed, the job's own files must not take descriptor 1:
	// Server's message reaches the reason all the same.
	{.name = "ServerCannotHaveSegmentWithStdoutClosed",
	 .job = {.output = Stdout::Closed},
	 .before = TOO_SMALL,
	 .ends = fails("Server ended with status 1 before it was waiting, saying: Shmid!", TOO_SMALL)},
	// The reason stays one line.
	{.name = "ServerSaysTwoLines",
	 .job = {.server_script = "#!/bin/sh\nprintf 'one\\ntwo\\n'\nexit 1\n"},
	 .ends = fails("Server ended with status 1 before it was waiting, saying: one two", std::nullopt)},
	// And short: 200 bytes then "...". Of 20 MB the job keeps a page, which is all that
	// Server can write (its stderr, the job's, says how much).
	{.name = "ServerSaysTwentyMegabytes",
	 .job = {.server_script = "#!/bin/sh\nprintf '%300s' '' | tr ' ' x\nhead -c 20000000 /dev/zero "
				  "2>/dev/null\nstat -L -c %s /proc/self/fd/3 3>&1 >&2\nexit 2\n"},
	 .ends = {1, "",
		  "4096\nhandoff: Server ended with status 2 before it was waiting, saying: " +
			  std::string(200, 'x') + "...\n",
		  std::nullopt}},
	{.name = "ServerEndsSilently",
	 .job = {.server_path = "/bin/false"},
	 .ends = fails("Server ended with status 1 before it was waiting", std::nullopt)},
	{.name = "ServerEndsWithStatus0",
	 .job = {.server = {{"SERVER_STATUS", "0"}}},
	 .ends = {1, handed_off(0), "handoff: Server ended with status 0, not 1\n"}},
	{.name = "ServerEndsWithStatus2",
	 .job = {.server = {{"SERVER_STATUS", "2"}}},
	 .ends = {1, handed_off(2), "handoff: Server ended with status 2, not 1\n"}},
	// Where stdout and stderr are one file, the reason comes after all the job printed before.
	{.name = "ServerEndsWithStatus2IntoOneFile",
	 .job = {.server = {{"SERVER_STATUS", "2"}}, .caller = "exec 2>&1"},
	 .ends = {1, handed_off(2) + "handoff: Server ended with status 2, not 1\n"}},
	// A program that cannot be run: one line, and no second job running on from the fork.
	{.name = "ServerMissing",
	 .job = {.server_path = "/nonexistent/Server"},
	 .ends = fails("cannot run /nonexistent/Server: No such file or directory", std::nullopt)},
	{.name = "ClientMissing",
	 .job = {.client_path = "/nonexistent/Client"},
	 .ends = fails("cannot run /nonexistent/Client: No such file or directory", FILLED)},
	{.name = "ClientCannotWrite",
	 .job = {.output = Stdout::Full},
	 .ends = fails("Client ended with status 1 and stored no mark; killed Server", FILLED)},
	// Its caller ignores SIGPIPE: Client, at its default again, dies of it, and the job says so.
	{.name = "ClientOnBrokenPipeWhileCallerIgnoresSigpipe",
	 .job = {.output = Stdout::BrokenPipe, .how = {.ignored = {SIGPIPE}}},
	 .ends = fails("Client ended with status 141 and stored no mark; killed Server", FILLED)},
	// What a Client leaves running is the job's to end as well.
	{.name = "ClientLeavesProcessBehind",
	 .job = {.client_script = "#!/bin/sh\nsleep 100 &\nexit 3\n"},
	 .ends = fails("Client ended with status 3 and stored no mark; killed Server", FILLED)},
	// And after a true hand-off too, in a session of its own too.
	{.name = "ClientLeavesProcessAfterHandOff", .job = {.client_script = CLIENT_LEAVING_SLEEP}},
	{.name = "ClientLeavesProcessInSessionOfItsOwn",
	 .job = {.client_script = "#!/bin/sh\nsetsid sleep 100 &\nexec " CLIENT_PATH "\n"}},
	// A Client that never ends is killed with Server at the end limit, its default of 3 s,
	// which the message names; the job waits for it without polling.
	{.name = "ClientNeverEnds",
	 .job = {.client_script = "#!/bin/sh\nexec sleep 100\n"},
	 .ends = fails("Client did not end within 3 s; killed it and Server", FILLED),
	 .at_least = 3,
	 .wakeups = 50},
	// However many children it leaves that end meanwhile, each a round of the job's.
	{.name = "ClientNeverEndsAmidStrays",
	 .job = {.client_script = "#!/bin/sh\nwhile :; do (true &); sleep 0.01; done\n"},
	 .ends = fails("Client did not end within 3 s; killed it and Server", FILLED),
	 .at_least = 3},
	// And at an end limit above that default, once it is given.
	{.name = "ClientNeverEndsWithinEndLimitGiven",
	 .job = {.options = {"--end", "4"}, .client_script = "#!/bin/sh\nexec sleep 100\n"},
	 .ends = fails("Client did not end within 4 s; killed it and Server", FILLED),
	 .at_least = 4},
	// Started with stdin closed, as `handoff_job ... <&-`.
	{.name = "StdinClosed", .job = {.caller = "exec <&-"}},
	// It fails at once rather than read another process's entries: its message tells, not
	// the time, which a loaded machine stretches.
	{.name = "ProcOfAnotherPidNamespaceAsRoot",
	 .job = {.options = {"--ready", "1"}, .how = {.nested_pid_namespace = true}},
	 .ends = fails("/proc is another PID namespace's; /proc tells when Server is waiting", std::nullopt)},
	{.name = "WithoutProc",
	 .job = {.how = {.without_proc = true}},
	 .ends = fails("cannot read /proc/self/status: No such file or directory; /proc tells when Server "
		       "is waiting",
		       std::nullopt),
	 .at_most = AT_ONCE},
	call_fails("WithoutChildrenList", "children",
		   "cannot read /proc/self/task/PID/children: No such file or directory; /proc tells when "
		   "Server is waiting"),
	// Maps that cannot be read but for want of the right to: no other source will do.
	{.name = "ServersMapsUnreadable",
	 .job = {.options = {"--ready", "1"}, .server = {{"JOB_CALL_FAILS", "maps"}}},
	 .ends = fails("cannot read /proc/PID/maps: Input/output error", FILLED)},
	// Refused as for a Server file the job's user may not read: the segment tells.
	{.name = "ServersMapsRefused", .job = {.server = {{"JOB_CALL_FAILS", "maps refused"}}}},
	call_fails("NotSubreaper", "PR_SET_CHILD_SUBREAPER", "PR_SET_CHILD_SUBREAPER: Invalid argument"),
	call_fails("NoMemoryFile", "memfd_create", "memfd_create: Too many open files"),
	call_fails("NoPipe", "pipe2", "cannot start " SERVER_PATH ": Too many open files"),
	call_fails("NoFork", "fork", "cannot start " SERVER_PATH ": Resource temporarily unavailable"),
	call_fails("NoDup", "dup2", "cannot run " SERVER_PATH ": Bad file descriptor"),
	call_fails("NoDeathSignal", "PR_SET_PDEATHSIG", "cannot run " SERVER_PATH ": Invalid argument"),
	{.name = "LimitOfADay", .job = {.options = {"--ready", "86400", "--end", "86400"}}},
	{.name = "LimitsWithTheDigitNine", .job = {.options = {"--ready", "9", "--end", "19"}}},
	refused("WithoutArguments", {}),
	refused("LimitNotPositive", {"--ready", "0", SERVER_PATH, CLIENT_PATH}),
	refused("LimitWithoutValue", {"--end"}),
	refused("LimitThenServerAlone", {"--ready", "5", SERVER_PATH}),
	refused("LimitNotANumber", {"--ready", "5x", SERVER_PATH, CLIENT_PATH}),
	refused("LimitInHex", {"--ready", "0x10", SERVER_PATH, CLIENT_PATH}),
	refused("LimitWithLeadingZero", {"--ready", "010", SERVER_PATH, CLIENT_PATH}),
	refused("LimitWithSign", {"--ready", "+5", SERVER_PATH, CLIENT_PATH}),
	refused("LimitWithSpace", {"--ready", " 5", SERVER_PATH, CLIENT_PATH}),
	refused("LimitOverADay", {"--end", "86401", SERVER_PATH, CLIENT_PATH}),
	// 2^64 + 5 and 2^63 + 5, which overflow into 5 where they are read into 64 bits.
	refused("LimitOf20Digits", {"--end", "18446744073709551621", SERVER_PATH, CLIENT_PATH}),
	refused("LimitOf19Digits", {"--end", "9223372036854775813", SERVER_PATH, CLIENT_PATH}),
	refused("UnknownOption", {"--wait", "1", SERVER_PATH, CLIENT_PATH}),
	refused("OptionLongerThanEnd", {"--endless", "1", SERVER_PATH, CLIENT_PATH}),
	refused("OptionShorterThanReady", {"--rea", "1", SERVER_PATH, CLIENT_PATH}),
	refused("ExtraOperand", {SERVER_PATH, CLIENT_PATH, CLIENT_PATH}),
};

INSTANTIATE_TEST_SUITE_P(Servers, Outcomes, ::testing::ValuesIn(OUTCOMES), RowName{});

// With the monotonic clock twenty times as fast, the job gives up after a second of others' time.
TEST_F(MainJob, DefaultReadyLimitIs20SecondsOfMonotonicClock)
{
	Ended ended =
		finish_job(start_job({.server = {{"DELAY_FILL", "spin 1000"}, {"JOB_CLOCK_FAST", "20"}}}));
	expect_ends(ended, fails("Server was not waiting for the mark within 20 s; killed it", ZEROS));
	EXPECT_LT(seconds_, 10) << "the limit passed on another clock";
}

// A Server that the job's user may run but not read (mode 0711): the job tells that it
// waits all the same, from what any user may read (root runs the job as nobody), and not
// before: Server sleeps 2 s before it attaches, while another process, attached, is the
// segment's last attacher.
TEST_F(MainJob, ServerUnreadableToJobsUserAsRoot)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run the job as another user than the Server file's";
#ifdef HANDOFF_SANITIZE
	GTEST_SKIP() << "a sanitized Server reads its options from /proc/self/environ, root's alone "
			"for a program file that its user may not read";
#endif
	std::string server = scratch_file("Server"), client = scratch_file("Client"),
		    delay = scratch_file("delay.so");
	for (const auto &[from, to, mode] :
	     {std::tuple{SERVER_PATH, server, 0711}, std::tuple{CLIENT_PATH, client, 0755},
	      std::tuple{SERVER_FILL_DELAYED_PATH, delay, 0644}}) {
		std::filesystem::copy_file(from, to);
		chmod(to.c_str(), static_cast<mode_t>(mode));
	}
	create_segment(ZEROS);
	void *attached = shmat(shmget(KEY, 0, 0), nullptr, SHM_RDONLY);
	ASSERT_NE(attached, reinterpret_cast<void *>(-1)) << std::strerror(errno);
	Process &job = start_job({.server = {{"LD_PRELOAD", delay.c_str()}, {"DELAY_FILL", "before 2"}},
				  .server_path = server,
				  .client_path = client,
				  .how = {.user = User::Nobody}});
	eventually([&] { return !running(job); }, 30s);
	shmdt(attached);
	expect_ends(finish_job(job), {});
}

// Not at a poll of a second: Server stops as it attaches, and while it is stopped the job looks
// at it about five times a second, not once; continued, it is waiting, and Client runs at once.
TEST_F(MainJob, ClientRunsSoonAfterServerWaits)
{
	Process &job = start_job({.server = {{"DELAY_FILL", "stop"}}});
	pid_t server = find({.group = job.pid, .name = "Server"});
	ASSERT_NE(find({.pid = server, .state = 'T'}), 0);
	std::this_thread::sleep_for(500ms);
	long long before = sleeps(job.pid);
	std::this_thread::sleep_for(1s);
	EXPECT_GE(sleeps(job.pid) - before, 4) << "the job looked at Server less than four times a second";
	kill(server, SIGCONT);
	auto continued = Clock::now();
	ASSERT_TRUE(eventually([] { return read_segment() == ACKNOWLEDGED; }, 5s, 1ms));
	double seconds = std::chrono::duration<double>(Clock::now() - continued).count();
	EXPECT_LT(seconds, 0.5) << "Client ran " << seconds << " s after Server was continued";
	expect_ends(finish_job(job), {});
}

} // namespace
