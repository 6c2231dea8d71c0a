// SPDX-License-Identifier: BSD-2-Clause
//
// Black-box tests of the main job, handoff_job: run as a process with the built Server and
// Client, each test in a private IPC namespace (support/fixture.h), and checked by its
// exact stdout and stderr, its exit status, the segment's bytes, the time it takes, and
// what it leaves running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace support;

// Server's faults, all preloaded into every job's programs; each stays out of the way
// unless its variable is set.
constexpr const char *SERVER_FAULTS =
	SERVER_FILL_DELAYED_PATH ":" SERVER_STATUS_REPLACED_PATH ":" SERVER_EXIT_LINGERS_PATH;

// A true hand-off whatever the Server's pace, and otherwise a failure in
// bounded time, with one line that says why; and a job ended by a signal takes its
// programs with it.
const Bytes HANDED_OFF =
	ALPHABET + "\nClient exit status: 0\nServer exit status: 1 (1 after a completed hand-off)\n";
const Bytes USAGE = "usage: handoff_job [--ready SECONDS] [--end SECONDS] SERVER CLIENT\n";

// Its fields come in the order a row is read, not packed.
struct JobCase { // NOLINT(clang-analyzer-optin.performance.Padding)
	const char *name;
	std::vector<std::string> options{};                  // before SERVER and CLIENT
	std::optional<std::vector<std::string>> arguments{}; // all of them, in place of those
	const char *delay = nullptr;                         // DELAY_FILL: how Server is held up
	const char *server_status = nullptr;                 // SERVER_STATUS: what Server exits with instead
	const char *linger = nullptr;                        // SERVER_LINGER: Server's seconds in exit
	const char *server_name = nullptr;                   // Server is run through a link of this name
	const char *client_script = nullptr;                 // Client is this shell script instead
	std::optional<Bytes> before{};    // the segment's bytes before the job, nullopt for none
	Stdout output = Stdout::Captured; // the job's stdout, which Client shares
	bool without_proc = false;
	std::vector<int> ignored{}; // signals the job starts with ignored
	std::vector<int> blocked{}; // and blocked
	bool core_files = false;    // allowed to dump core
	// Its caller starts it as `sh -c 'sleep 100 & exec handoff_job ...'`, with a child of
	// its own that is not the job's to touch.
	bool child_before = false;
	// Another process starts children all the while under a PID that is the job's
	// followed by a digit, as 123 is to 12 (needs root, to choose the PIDs).
	bool bystander = false;
	// It runs where /proc is another PID namespace's, with its own PID the same there.
	bool nested_pid_namespace = false;
	// What Server's /proc/PID/status shows of its signals, and its file descriptors, as
	// it starts.
	const char *server_state = nullptr;
	int signal = 0;                     // sent once Server has attached the segment,
	const char *signal_after = nullptr; // or once the job has printed this,
	const char *signal_once = nullptr;  // or once a process of this name runs in its group
	bool to_group = false;              // to the job's process group, as a terminal sends it
	std::vector<int> while_stopped{};   // sent once the job has stopped, before SIGCONT
	double stopped_for = 0;             // seconds it stays stopped before SIGCONT (to its group)
	int code = 0;                       // the job's status, 128 + signal when it died of one
	Bytes out = HANDED_OFF;
	Bytes err{}; // its reason
	std::optional<Bytes> after = ACKNOWLEDGED;
	double at_least = 0; // seconds the job takes
	double at_most = 25;
	int wakeups = 0; // the most times the job may go to sleep, when not 0: it does not poll
};

class MainJob : public HandOff, public ::testing::WithParamInterface<JobCase> {
protected:
	void TearDown() override
	{
		HandOff::TearDown();
		if (!scratch_.empty())
			std::filesystem::remove_all(scratch_);
	}

	// A file of this test's own, in a directory that TearDown removes.
	std::string scratch_file(const char *name)
	{
		if (scratch_.empty()) {
			char directory[] = "/tmp/handoff-test-XXXXXX";
			if (!mkdtemp(directory))
				throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
			scratch_ = directory;
		}
		return scratch_ / name;
	}

	// The PID of a running process of this name in the group (its parent's when `parent`
	// is set), waiting up to the limit for one; 0 when there is none.
	static pid_t find(const char *name, pid_t group, pid_t parent = 0, Clock::duration limit = 0s)
	{
		pid_t found = 0;
		eventually(
			[&] {
				for (const ProcessInfo &p : processes())
					if (p.name == name && p.state != 'Z' &&
					    (parent ? p.parent == parent : p.group == group))
						return (found = p.pid) != 0;
				return false;
			},
			limit);
		return found;
	}

	// True once the process is in the state (as /proc/PID/stat gives it: 'T' stopped, 'S'
	// asleep), false if it is not within 10 s.
	static bool reaches(pid_t pid, char state)
	{
		return eventually(
			[&] {
				for (const ProcessInfo &p : processes())
					if (p.pid == pid && p.state == state)
						return true;
				return false;
			},
			10s);
	}

private:
	std::filesystem::path scratch_;
};

TEST_P(MainJob, TrueHandOffOrBoundedFailureWithReason)
{
	const JobCase &param = GetParam();
#ifdef HANDOFF_SANITIZE
	if (param.without_proc)
		GTEST_SKIP() << "a sanitized job reads /proc itself before its main";
#endif
	if ((param.bystander || param.nested_pid_namespace) && geteuid() != 0)
		GTEST_SKIP() << "needs root, to choose PIDs";
	if (param.before)
		create_segment(*param.before);
	Environment environment = preload(SERVER_FAULTS);
	if (param.delay)
		environment.emplace_back("DELAY_FILL", param.delay);
	if (param.server_status)
		environment.emplace_back("SERVER_STATUS", param.server_status);
	if (param.linger)
		environment.emplace_back("SERVER_LINGER", param.linger);
	std::string server = SERVER_PATH;
	if (param.server_name)
		std::filesystem::create_symlink(SERVER_PATH, server = scratch_file(param.server_name));
	std::string client = CLIENT_PATH;
	if (param.client_script) {
		write_file((client = scratch_file("client")).c_str(), param.client_script);
		std::filesystem::permissions(client, std::filesystem::perms::owner_all);
	}
	std::vector<std::string> arguments = param.options;
	arguments.insert(arguments.end(), {server, client});
	arguments = param.arguments.value_or(arguments);
	const char *program = HANDOFF_JOB_PATH;
	if (param.child_before) {
		arguments.insert(arguments.begin(), {"-c", "sleep 100 & exec \"$0\" \"$@\"", program});
		program = "/bin/sh";
	}

	// A shell under PID 10 * P + 3 that runs sleep after sleep until one fails, and the
	// job under PID P.
	pid_t job_pid = 0;
	Process *bystander = nullptr;
	if (param.bystander) {
		for (job_pid = 1000 + getpid() % 2000;
		     kill(job_pid, 0) == 0 || kill(job_pid * 10 + 3, 0) == 0;)
			job_pid = job_pid % 3000 + 1;
		bystander = &start("/bin/sh", {.arguments = {"-c", "while sleep 0.01; do :; done"},
					       .options = {.pid = job_pid * 10 + 3}});
	}

	// A file descriptor of the caller's that is no business of the programs'.
	std::vector<int> callers;
	if (param.server_state)
		callers.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
	auto started = Clock::now();
	Process &job = start(program, {.output = param.output,
				       .arguments = arguments,
				       .options = {.environment = environment,
						   .without_proc = param.without_proc,
						   .ignored = param.ignored,
						   .blocked = param.blocked,
						   .core_files = param.core_files,
						   .pid = job_pid,
						   .nested_pid_namespace = param.nested_pid_namespace,
						   .passed = callers}});
	for (int fd : callers)
		close(fd);
	Bytes head;
	if (param.output == Stdout::Head) {
		pollfd ready = {job.head, POLLIN, 0};
		for (char byte = 0; head.size() < param.out.size() && poll(&ready, 1, 10'000) == 1 &&
				    read(job.head, &byte, 1) == 1;)
			head += byte;
		close(job.head);
		job.head = -1;
	}
	if (param.server_state) {
		// Asleep in its delay, so done with exec: the kernel names the process Server
		// before it closes the descriptors marked close-on-exec, and the dynamic loader
		// holds a file open while it loads a library.
		pid_t pid = find("Server", job.pid, 0, 10s);
		ASSERT_TRUE(reaches(pid, 'S')) << "Server never slept before attaching";
		std::string proc = "/proc/" + std::to_string(pid), state, line;
		// Of the ignored signals only the standard ones: make, say, ignores two of the C
		// library's own.
		std::ifstream status(proc + "/status");
		while (std::getline(status, line))
			if (line.rfind("SigBlk:", 0) == 0)
				state += line + '\n';
			else if (line.rfind("SigIgn:\t", 0) == 0)
				state += "SigIgn: " +
					 std::to_string(std::stoull(line.substr(8), nullptr, 16) &
							0x7fffffff) +
					 '\n';
		std::vector<int> fds;
		for (const auto &entry : std::filesystem::directory_iterator(proc + "/fd"))
			fds.push_back(std::stoi(entry.path().filename()));
		std::sort(fds.begin(), fds.end());
		state += "fd";
		for (int fd : fds)
			state += ' ' + std::to_string(fd);
		EXPECT_EQ(state + '\n', param.server_state);
	}
	if (param.signal) {
		auto ready = [&] {
			return param.signal_after  ? read_all(job.out).find(param.signal_after) != Bytes::npos
			       : param.signal_once ? find(param.signal_once, job.pid) != 0
						   : attached() > 0;
		};
		ASSERT_TRUE(eventually(ready, 10s)) << "the job never came to where the signal is sent";
		kill(param.to_group ? -job.pid : job.pid, param.signal);
	}
	if (!param.while_stopped.empty() || param.stopped_for > 0) {
		ASSERT_TRUE(reaches(job.pid, 'T')) << "the job was never stopped";
		for (int signo : param.while_stopped)
			kill(job.pid, signo);
		std::this_thread::sleep_for(std::chrono::duration<double>(param.stopped_for));
		kill(-job.pid, SIGCONT);
	}
	// Its Server must be gone once the job has ended: reaped by the job, or for a job
	// killed outright, killed by its parent-death signal a moment later.
	bool ended_in_time = ends_by(job, Clock::now() + 30s);
	if (ended_in_time)
		eventually([] { return attached() == 0; }, 1s);
	EXPECT_EQ(attached(), 0u) << "the job left its Server running";
	double cpu = ended_in_time ? cpu_seconds(job.pid) : 0;
	long long wakeups = ended_in_time ? sleeps(job.pid) : 0;
	// The caller's child must still run, and so must the bystander's.
	pid_t callers_child = param.child_before ? find("sleep", job.pid) : 0;
	if (param.child_before) {
		EXPECT_NE(callers_child, 0) << "the job killed its caller's child";
	}
	if (param.bystander) {
		EXPECT_TRUE(running(*bystander)) << "the job killed another's child";
	}
	Ended ended = finish(job, Clock::now() + 10s, callers_child);
	double seconds = std::chrono::duration<double>(Clock::now() - started).count();

	EXPECT_EQ(ended.code, param.code);
	EXPECT_EQ(ended.killed, param.code > 128) << "the job exited with a status a signal would give";
	EXPECT_FALSE(ended.core) << "the job dumped core";
	EXPECT_EQ(param.output == Stdout::Head ? head : ended.out, param.out);
	EXPECT_EQ(ended.err, param.err);
	EXPECT_EQ(read_segment(), param.after);
	// Only a job killed outright leaves its Server to the parent-death signal.
	if (param.signal != SIGKILL) {
		EXPECT_EQ(ended.left, "") << "the job ended before it had reaped its programs";
	}
	EXPECT_GE(seconds, param.at_least) << "the job gave up before its limit";
	EXPECT_LE(seconds, param.at_most) << "the job went on past its limit";
	EXPECT_LT(cpu, 0.3) << "the job used the CPU while it waited";
	if (param.wakeups) {
		EXPECT_LE(wakeups, param.wakeups) << "the job polled while it waited for a program's end";
	}
}

// A job ended by a signal says so, kills its Server and dies of the signal itself.
JobCase ended_by(const char *name, int signal, bool to_group)
{
	std::string reason =
		std::string("handoff: SIG") + sigabbrev_np(signal) + " received; nothing left running\n";
	return {.name = name,
		.delay = "spin 1000",
		.signal = signal,
		.to_group = to_group,
		.code = 128 + signal,
		.out = "",
		.err = signal == SIGKILL ? "" : reason,
		.after = ZEROS};
}

// A Server that is not waiting within the job's ready limit of 1 s: the job kills it after
// that second, well before its default of 20 s.
JobCase not_waiting(const char *name, const char *delay)
{
	return {.name = name,
		.options = {"--ready", "1"},
		.delay = delay,
		.code = 1,
		.out = "",
		.err = "handoff: Server was not waiting for the mark within 1 s; killed it\n",
		.after = ZEROS,
		.at_least = 1,
		.at_most = 10};
}

// As `handoff_job | head -c N`, N the bytes of `out`: the job's next write fails, and it
// dies of SIGPIPE, leaving nothing running. Server lingers a second in its exit, so that the
// job's last line comes well after the test has closed the pipe, however soon Server reads
// the mark; the end limit leaves it time to, on a loaded machine too.
JobCase pipe_closed_after(const char *name, const Bytes &out)
{
	return {.name = name,
		.options = {"--end", "20"},
		.linger = "1",
		.output = Stdout::Head,
		.code = 128 + SIGPIPE,
		.out = out,
		.err = "handoff: SIGPIPE received; nothing left running\n"};
}

// Arguments the job refuses with its usage line.
JobCase refused(const char *name, const std::vector<std::string> &arguments)
{
	return {.name = name,
		.arguments = arguments,
		.code = 2,
		.out = "",
		.err = USAGE,
		.after = std::nullopt};
}

INSTANTIATE_TEST_SUITE_P(
	Servers, MainJob,
	::testing::Values(
		JobCase{.name = "CompletesHandOff"},
		// Preempted for seconds between attaching and filling, as on a loaded machine.
		JobCase{.name = "ServerSlowToFill", .delay = "spin 2", .at_least = 2},
		// Asleep, but not yet attached: not waiting.
		JobCase{.name = "ServerSleepsBeforeAttaching", .delay = "before 2", .at_least = 2},
		// In an uninterruptible sleep before its fill, as behind a slow disk: not waiting.
		JobCase{.name = "ServerStuckBeforeFill", .delay = "stuck 1", .at_least = 1},
		// Its name in /proc/PID/stat holds ") R ", which a parse at the first ")" reads
		// as its state.
		JobCase{.name = "ServerNamedWithParenthesis", .server_name = "Server) R x"},
		// An ignored SIGCHLD would have the kernel reap the programs behind the job's back.
		JobCase{.name = "StartedWithSigchldIgnored", .ignored = {SIGCHLD}},
		// Under nohup a hangup is ignored, by the job and by its Server.
		JobCase{.name = "HangUpIgnoredAsUnderNohup",
			.delay = "spin 1",
			.ignored = {SIGHUP},
			.signal = SIGHUP,
			.to_group = true,
			.at_least = 1},
		not_waiting("ServerNeverFills", "spin 1000"), not_waiting("ServerStopped", "stop"),
		// Asleep before its fill, it looks as if waiting: Client marks an empty segment,
		// the fill erases the mark, and the job must not wait for ever. It waits for the
		// Server's end without polling. The end limit is above its default of 3 s, so that
		// the lower bound tells one from the other however loaded the machine.
		JobCase{.name = "ServerNotEndingAfterMark",
			.options = {"--end", "4"},
			.delay = "sleep 1000",
			.code = 1,
			.out = "\nClient exit status: 0\n",
			.err = "handoff: Server did not end within 4 s of the mark; killed it\n",
			.after = '*' + ZEROS.substr(1),
			.at_least = 4,
			.at_most = 10,
			.wakeups = 50},
		JobCase{.name = "ServerCannotHaveSegment",
			.before = TOO_SMALL,
			.code = 1,
			.out = "",
			.err = "handoff: Server ended with status 1 before it was waiting, saying: Shmid!\n",
			.after = TOO_SMALL},
		JobCase{.name = "ServerEndsSilently",
			.arguments = std::vector<std::string>{"/bin/false", CLIENT_PATH},
			.code = 1,
			.out = "",
			.err = "handoff: Server ended with status 1 before it was waiting\n",
			.after = std::nullopt},
		JobCase{.name = "ServerEndsWithStatus0",
			.server_status = "0",
			.code = 1,
			.out = ALPHABET + "\nClient exit status: 0\nServer exit status: 0 (1 after a "
					  "completed hand-off)\n",
			.err = "handoff: Server ended with status 0, not 1\n"},
		JobCase{.name = "ServerEndsWithStatus2",
			.server_status = "2",
			.code = 1,
			.out = ALPHABET + "\nClient exit status: 0\nServer exit status: 2 (1 after a "
					  "completed hand-off)\n",
			.err = "handoff: Server ended with status 2, not 1\n"},
		JobCase{.name = "ServerMissing",
			.arguments = std::vector<std::string>{"/nonexistent/Server", CLIENT_PATH},
			.code = 1,
			.out = "",
			.err = "handoff: cannot run /nonexistent/Server: No such file or directory\n",
			.after = std::nullopt},
		JobCase{.name = "ClientCannotWrite",
			.output = Stdout::Full,
			.code = 1,
			.out = "",
			.err = "handoff: Client ended with status 1 and stored no mark; killed Server\n",
			.after = FILLED},
		// The job's caller ignores SIGPIPE; Client, started with it at its default, dies
		// of it, and the job says so.
		JobCase{.name = "ClientOnBrokenPipeWhileCallerIgnoresSigpipe",
			.output = Stdout::BrokenPipe,
			.ignored = {SIGPIPE},
			.code = 1,
			.out = "",
			.err = "handoff: Client ended with status 141 and stored no mark; killed Server\n",
			.after = FILLED},
		// What a Client leaves running is the job's to end as well.
		JobCase{.name = "ClientLeavesProcessBehind",
			.client_script = "#!/bin/sh\nsleep 100 &\nexit 3\n",
			.code = 1,
			.out = "",
			.err = "handoff: Client ended with status 3 and stored no mark; killed Server\n",
			.after = FILLED},
		// And after a true hand-off too.
		JobCase{.name = "ClientLeavesProcessAfterHandOff",
			.client_script = "#!/bin/sh\nsleep 100 &\nexec " CLIENT_PATH "\n"},
		// A Client that never ends is killed at the end limit, its default of 3 s, with
		// Server; and the job waits for it without polling. The message names the default;
		// the bounds tell it from no limit at all and from the ready limit of 20 s.
		JobCase{.name = "ClientNeverEnds",
			.client_script = "#!/bin/sh\nexec sleep 100\n",
			.code = 1,
			.out = "",
			.err = "handoff: Client did not end within 3 s; killed it and Server\n",
			.after = FILLED,
			.at_least = 3,
			.at_most = 10,
			.wakeups = 50},
		// The programs get the signal mask and the ignored signals of the job's caller (here
		// SIGINT blocked, SIGHUP and SIGCHLD ignored; SIGPIPE, ignored too, is reset), and
		// no file descriptor but stdin, stdout and stderr, not even one of the caller's.
		JobCase{.name = "ProgramsStartAsCallerStartsThem",
			.delay = "before 1",
			.ignored = {SIGHUP, SIGPIPE, SIGCHLD},
			.blocked = {SIGINT},
			.server_state = "SigBlk:\t0000000000000002\nSigIgn: 65537\nfd 0 1 2\n",
			.at_least = 1},
		JobCase{.name = "CallersChildLeftAlone", .child_before = true},
		JobCase{.name = "AnotherParentsPidStartsWithJobsAsRoot", .bystander = true},
		// The job fails at once rather than read another process's entries: its message
		// tells, not the time, which a loaded machine stretches.
		JobCase{.name = "ProcOfAnotherPidNamespaceAsRoot",
			.options = {"--ready", "1"},
			.nested_pid_namespace = true,
			.code = 1,
			.out = "",
			.err = "handoff: /proc is another PID namespace's; /proc tells when Server is "
			       "waiting\n",
			.after = std::nullopt,
			.at_most = 10},
		ended_by("InterruptedFromTerminal", SIGINT, true),
		ended_by("QuitFromTerminal", SIGQUIT, true), ended_by("HungUp", SIGHUP, true),
		ended_by("TerminatedBySupervisor", SIGTERM, false), ended_by("Killed", SIGKILL, false),
		// Even where core files are allowed, it leaves none.
		[] {
			JobCase row = ended_by("QuitWhereCoreFilesAllowed", SIGQUIT, false);
			row.core_files = true;
			return row;
		}(),
		// A Server whose caller ignores SIGTERM still dies with a killed job.
		[] {
			JobCase row = ended_by("KilledWhileCallerIgnoresTerm", SIGKILL, false);
			row.ignored = {SIGTERM};
			return row;
		}(),
		// Two signals while it is stopped: it names the one it dies of, SIGHUP, taken
		// first.
		JobCase{.name = "TerminatedThenHungUp",
			.delay = "spin 1000",
			.signal = SIGSTOP,
			.while_stopped = {SIGTERM, SIGHUP},
			.code = 128 + SIGHUP,
			.out = "",
			.err = "handoff: SIGHUP received; nothing left running\n",
			.after = ZEROS},
		// Ctrl-Z just after Client's mark, 4 s, then fg: time spent stopped does not count
		// against the 3 s of the end limit.
		JobCase{.name = "StoppedAndContinued",
			.client_script = "#!/bin/sh\n" CLIENT_PATH "\nkill -TSTP 0\n",
			.stopped_for = 4,
			.at_least = 4},
		// Stopped alone for 3 s while Server takes 4 s to fill, with a ready limit of 2 s:
		// the wait starts its limit again once the job is continued.
		JobCase{.name = "StoppedWhileServerFills",
			.options = {"--ready", "2"},
			.delay = "spin 4",
			.signal = SIGTSTP,
			.stopped_for = 3,
			.at_least = 4},
		// Closed after the Client's line, and before the Server's, the job's last.
		pipe_closed_after("OutputPipeClosedAfterClientsLine", ALPHABET + '\n'),
		pipe_closed_after("OutputPipeClosedBeforeServersLine",
				  ALPHABET + "\nClient exit status: 0\n"),
		// Ended while it waits for Server to notice the mark, it has written all it has
		// to say so far.
		JobCase{.name = "TerminatedAfterClient",
			.options = {"--end", "20"},
			.delay = "sleep 1000",
			.signal = SIGTERM,
			.signal_after = "Client exit status: 0\n",
			.code = 128 + SIGTERM,
			.out = "\nClient exit status: 0\n",
			.err = "handoff: SIGTERM received; nothing left running\n",
			.after = '*' + ZEROS.substr(1)},
		JobCase{.name = "WithoutProc",
			.without_proc = true,
			.code = 1,
			.out = "",
			.err = "handoff: cannot read /proc/self/status: No such file or directory; /proc "
			       "tells "
			       "when Server is waiting\n",
			.after = std::nullopt,
			.at_most = 10},
		JobCase{.name = "LimitOfADay", .options = {"--ready", "86400", "--end", "86400"}},
		refused("WithoutArguments", {}),
		refused("LimitNotPositive", {"--ready", "0", SERVER_PATH, CLIENT_PATH}),
		refused("LimitWithoutValue", {"--end"}),
		refused("LimitNotANumber", {"--ready", "5x", SERVER_PATH, CLIENT_PATH}),
		refused("LimitInHex", {"--ready", "0x10", SERVER_PATH, CLIENT_PATH}),
		refused("LimitWithLeadingZero", {"--ready", "010", SERVER_PATH, CLIENT_PATH}),
		refused("LimitOverADay", {"--end", "86401", SERVER_PATH, CLIENT_PATH}),
		refused("UnknownOption", {"--wait", "1", SERVER_PATH, CLIENT_PATH}),
		refused("ExtraOperand", {SERVER_PATH, CLIENT_PATH, CLIENT_PATH})),
	RowName{});

// Every other signal that would end the job, sent while Client runs and has left a process
// running: the job says so, kills both and what Client started, and dies of it.
std::vector<JobCase> other_ending_signals()
{
	static std::deque<std::string> names;
	std::vector<JobCase> rows;
	std::vector<std::pair<int, std::string>> signals;
	for (int signo :
	     {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR})
		signals.emplace_back(signo, sigabbrev_np(signo));
	// The real-time signals by the names that bash's kill -l gives them, either side of
	// the middle of their range (glibc's 34 to 64).
	signals.insert(signals.end(), {{SIGRTMIN, "RTMIN"},
				       {SIGRTMIN + 15, "RTMIN+15"},
				       {SIGRTMIN + 16, "RTMAX-14"},
				       {SIGRTMAX, "RTMAX"}});
	for (const auto &[signo, name] : signals) {
		names.push_back(name);
		rows.push_back({.name = names.back().c_str(),
				.client_script = "#!/bin/sh\nsleep 100 &\nexec sleep 200\n",
				.signal = signo,
				.signal_once = "sleep",
				.code = 128 + signo,
				.out = "",
				.err = "handoff: SIG" + name + " received; nothing left running\n",
				.after = FILLED});
	}
	return rows;
}

INSTANTIATE_TEST_SUITE_P(EndedBy, MainJob, ::testing::ValuesIn(other_ending_signals()), RowName{});

} // namespace
