// SPDX-License-Identifier: BSD-2-Clause
//
// Black-box tests of the main job, handoff_job, as it takes what comes to it from outside
// while it runs: signals and stops, the signal state and descriptors of its caller, its
// caller's children and another parent's, the strays its programs leave, and an output
// that goes away (support/job.h says what every test checks). How a job that ends by
// itself ends is job_test.cpp's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/job.h"

namespace {

using namespace std::chrono_literals;
using namespace support;
using support::operator<<;

// A Client that leaves a process running and runs on itself until it is killed.
constexpr const char *CLIENT_THAT_RUNS_ON = "#!/bin/sh\nsleep 100 &\nexec sleep 200\n";
const std::string USR1 = std::to_string(SIGUSR1);

// The job's name for each signal from 1 to SIGRTMAX, as bash's kill -l gives them,
// " 1) SIGHUP	 2) SIGINT ..."; the two that it leaves out, which the C library keeps for
// itself, by their numbers.
std::map<int, std::string> signal_names()
{
	FILE *names = popen("bash -c 'kill -l'", "r");
	if (!names)
		throw std::runtime_error("cannot run bash's kill -l");
	std::map<int, std::string> named = {{32, "signal 32"}, {33, "signal 33"}};
	int number = 0;
	char name[32];
	while (std::fscanf(names, " %d) %31s", &number, name) == 2)
		named[number] = name;
	pclose(names);
	return named;
}

// How a job ends that dies of the signal, having printed `out`: it names the signal as
// kill -l does, but for SIGKILL, which it cannot take.
Ends dies_of(int signo, const std::optional<Bytes> &after, const Bytes &out = "")
{
	static const std::map<int, std::string> names = signal_names();
	Ends ends{128 + signo, out, "", after};
	if (signo != SIGKILL)
		ends.err = "handoff: " + names.at(signo) + " received; nothing left running\n";
	return ends;
}

// Each row a signal sent to the job once Server has attached the segment, or while Client
// runs and has left a process running: one whose default ends a process ends the programs
// and all they started, is named, and the job dies of it; any other lets the hand-off end.
struct Sent { // NOLINT(clang-analyzer-optin.performance.Padding)
	std::string name;
	int signal;
	bool ends = true;          // the job dies of it
	bool to_group = false;     // to the job's process group, as a terminal sends it
	bool while_client = false; // while Client runs, rather than while Server fills
	Options how{};             // as its caller starts the job: its signals and core files
};

class Signals : public MainJob, public ::testing::WithParamInterface<Sent> {};

TEST_P(Signals, EndTheJobAsTheyEndAProcessAndNothingElse)
{
	const Sent &row = GetParam();
	Job job{.how = row.how};
	if (row.while_client)
		job.client_script = CLIENT_THAT_RUNS_ON;
	else if (row.ends)
		job.server = {{"DELAY_FILL", "spin 1"}}; // so that it is still filling

	Process &started = start_job(job);
	bool there = row.while_client ? find({.group = started.pid, .name = "sleep"}) != 0
				      : eventually([] { return attached() > 0; }, 10s);
	ASSERT_TRUE(there) << "the job never came to where the signal is sent";
	kill(row.to_group ? -started.pid : started.pid, row.signal);
	expect_ends(finish_job(started),
		    row.ends ? dies_of(row.signal, row.while_client ? FILLED : ZEROS) : Ends{});
}

// The ways a caller or a terminal sends a signal.
const Sent BY_CALLERS[] = {
	{.name = "InterruptedFromTerminal", .signal = SIGINT, .to_group = true},
	{.name = "QuitFromTerminal", .signal = SIGQUIT, .to_group = true},
	{.name = "HungUp", .signal = SIGHUP, .to_group = true},
	{.name = "TerminatedWhileServerFills", .signal = SIGTERM},
	{.name = "Killed", .signal = SIGKILL},
	// Even where core files are allowed, it leaves none.
	{.name = "QuitWhereCoreFilesAllowed", .signal = SIGQUIT, .how = {.core_files = true}},
	// A Server whose caller ignores SIGTERM still dies with a killed job.
	{.name = "KilledWhileCallerIgnoresTerm", .signal = SIGKILL, .how = {.ignored = {SIGTERM}}},
	// Under nohup a hangup is ignored, by the job and by its Server.
	{.name = "HangUpIgnoredAsUnderNohup",
	 .signal = SIGHUP,
	 .ends = false,
	 .to_group = true,
	 .how = {.ignored = {SIGHUP}}},
	// A signal its caller blocks is taken all the same; a stop signal its caller blocks
	// stops neither the job nor its programs.
	{.name = "TerminatedWhileCallerBlocksTerm", .signal = SIGTERM, .how = {.blocked = {SIGTERM}}},
	{.name = "StoppedFromTerminalWhileCallerBlocksTstp",
	 .signal = SIGTSTP,
	 .ends = false,
	 .to_group = true,
	 .how = {.blocked = {SIGTSTP}}},
};

// The rows: those, and every signal of kill -l but SIGKILL, which nothing can take, and the
// stop signals, sent to the job alone. What a signal's default action does is found by kill(1)
// sending it to its own process group, started as spawn() starts a program, not from the job's list.
std::vector<Sent> sent_signals()
{
	std::vector<Sent> rows(std::begin(BY_CALLERS), std::end(BY_CALLERS));
	for (const auto &[number, name] : signal_names()) {
		if (number == SIGKILL)
			continue;
		pid_t child = spawn({"/bin/kill", "-" + std::to_string(number), "0"}, -1, 2);
		int status = 0;
		waitpid(child, &status, WUNTRACED);
		std::string row = name[0] == 's' ? "Signal" + std::to_string(number) : name.substr(3);
		if (WIFSTOPPED(status)) {
			kill(child, SIGKILL);
			waitpid(child, nullptr, 0);
		} else if (WIFSIGNALED(status)) {
			rows.push_back({.name = row, .signal = number, .while_client = true});
		} else {
			rows.push_back({.name = row + "LeavesHandOff", .signal = number, .ends = false});
		}
	}
	return rows;
}

INSTANTIATE_TEST_SUITE_P(Sent, Signals, ::testing::ValuesIn(sent_signals()), RowName{});

// Each row a stop of the job and what it is sent while stopped.
struct Stop { // NOLINT(clang-analyzer-optin.performance.Padding)
	const char *name;
	Job job{};
	int stop = 0; // sent once Server has attached the segment; 0: the Client stops its group
	std::vector<int> while_stopped{};
	double stopped_for = 0; // seconds, before SIGCONT to its process group
	Ends ends{};
	double at_least = 0;
};

class Stops : public MainJob, public ::testing::WithParamInterface<Stop> {};

TEST_P(Stops, LeaveOutTimeStoppedAndTakeWhatCameMeanwhile)
{
	const Stop &row = GetParam();
	Process &started = start_job(row.job);
	if (row.stop) {
		ASSERT_TRUE(eventually([] { return attached() > 0; }, 10s)) << "Server never attached";
		kill(started.pid, row.stop);
	}
	ASSERT_NE(find({.pid = started.pid, .state = 'T'}), 0) << "the job was never stopped";
	for (int signo : row.while_stopped)
		kill(started.pid, signo);
	std::this_thread::sleep_for(std::chrono::duration<double>(row.stopped_for));
	kill(-started.pid, SIGCONT);
	expect_ends(finish_job(started), row.ends);
	EXPECT_GE(seconds_, row.at_least);
}

const Stop STOPS[] = {
	// Ctrl-Z just after Client's mark, 3 s, then fg: the time spent stopped does not count
	// against the 2 s of the end limit.
	{.name = "AfterClient",
	 .job = {.options = {"--end", "2"}, .client_script = "#!/bin/sh\n" CLIENT_PATH "\nkill -TSTP 0\n"},
	 .stopped_for = 3,
	 .at_least = 3},
	// Stopped alone for 2 s while Server takes 4 s to fill: of the ready limit of 3 s only
	// the 2 s it ran count, not the end limit of 1 s, not all 4 s.
	{.name = "WhileServerFills",
	 .job = {.options = {"--ready", "3", "--end", "1"}, .server = {{"DELAY_FILL", "spin 4"}}},
	 .stop = SIGTSTP,
	 .stopped_for = 2,
	 .at_least = 4},
	// Two signals while it is stopped: it names the one it dies of, SIGHUP, taken first.
	{.name = "TerminatedThenHungUp",
	 .job = {.server = {{"DELAY_FILL", "spin 1000"}}},
	 .stop = SIGSTOP,
	 .while_stopped = {SIGTERM, SIGHUP},
	 .ends = dies_of(SIGHUP, ZEROS)},
};

INSTANTIATE_TEST_SUITE_P(Stopped, Stops, ::testing::ValuesIn(STOPS), RowName{});

// Sent every half second, within the ready limit of 2 s, a SIGCONT that moved it would hold the job on.
TEST_F(MainJob, ContinuedWithoutStopKeepsDeadline)
{
	Process &job = start_job({.options = {"--ready", "2"}, .server = {{"DELAY_FILL", "spin 1000"}}});
	for (auto until = Clock::now() + 6s; running(job) && Clock::now() < until;
	     std::this_thread::sleep_for(500ms))
		kill(job.pid, SIGCONT);
	expect_ends(finish_job(job),
		    fails("Server was not waiting for the mark within 2 s; killed it", ZEROS));
	EXPECT_LT(seconds_, 5) << "each SIGCONT moved the deadline";
}

// The programs get the signal mask and the ignored signals of the job's caller (here
// SIGINT blocked, SIGHUP and SIGCHLD ignored; SIGPIPE, ignored too, is reset), and no
// descriptor but 0, 1 and 2, not the caller's 3 either. Each is read as it sleeps before
// it attaches, past exec and the dynamic loader: Client is Server under another path, held
// up as Server is, since a shell would change what it was given. So too without CLOSE_RANGE_CLOEXEC.
class Kernels : public MainJob, public ::testing::WithParamInterface<Environment> {};

TEST_P(Kernels, ProgramsStartAsCallerStartsThem)
{
	std::string client = scratch_file("Server");
	std::filesystem::create_symlink(SERVER_PATH, client);
	// The caller's descriptors: 3, the first past stderr, whatever this process had there.
	int callers = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (callers != 3 && dup3(callers, 3, O_CLOEXEC) == 3)
		close(callers), callers = 3;
	Environment faults = GetParam();
	faults.emplace_back("DELAY_FILL", "before 1");
	Process &job = start_job(
		{.options = {"--end", "1"},
		 .server = faults,
		 .client_path = client,
		 .how = {.ignored = {SIGHUP, SIGPIPE, SIGCHLD}, .blocked = {SIGINT}, .passed = {callers}}});
	close(callers);
	// What the asleep Server under the job but `other` started with.
	pid_t server = 0;
	auto state = [&](pid_t other) {
		server = find({.parent = job.pid, .name = "Server", .state = 'S', .spared = {other}});
		Inherited got = inherited(server);
		// Of the ignored signals only the standard ones: make, say, ignores two of the C
		// library's own.
		std::string state = "blocked " + std::to_string(got.blocked) + ", ignored " +
				    std::to_string(got.ignored & 0x7fffffff) + ", fd";
		for (int fd : got.descriptors)
			state += ' ' + std::to_string(fd);
		return state;
	};
	EXPECT_EQ(state(0), "blocked 2, ignored 65537, fd 0 1 2") << "Server";
	EXPECT_EQ(state(server), "blocked 2, ignored 65537, fd 0 1 2") << "Client";
	EXPECT_EQ(finish_job(job).err, "handoff: Client did not end within 1 s; killed it and Server\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, Kernels,
			 ::testing::Values(Environment{}, Environment{{"JOB_CLOSE_RANGE_MISSING", "1"}}),
			 [](const auto &info) { return info.index == 0 ? "ThisOne" : "WithoutCloseRange"; });

// Neither signalled nor reaped, the one that ends while Server fills neither, and the job waits on
// as ever; sessions of their own keep them out of the check of the job's process group.
TEST_F(MainJob, CallersChildrenLeftAlone)
{
	Process &job = start_job({.server = {{"DELAY_FILL", "spin 1"}},
				  .caller = "setsid sleep 100 &\nsetsid sleep 0.3 &\nexec"});
	std::vector<ProcessInfo> found;
	ASSERT_TRUE(eventually(
		[&] { return (found = processes({.parent = job.pid, .name = "sleep"})).size() == 2; }, 10s));
	std::vector<pid_t> callers = {found[0].pid, found[1].pid};
	expect_ends(finish_job(job, callers), {});
	// Both came to us with the job's end: one still running, one unreaped.
	for (pid_t pid : callers) {
		siginfo_t info{};
		EXPECT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0)
			<< "the job killed or reaped its caller's child";
	}
}

// Another process starts children all the while under a PID that is the job's followed by
// a digit, as 123 is to 12: the job takes none of them for its own (root chooses PIDs).
TEST_F(MainJob, AnotherParentsPidStartsWithJobsAsRoot)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to choose PIDs";
	pid_t job_pid = 1000 + getpid() % 2000;
	while (kill(job_pid, 0) == 0 || kill(job_pid * 10 + 3, 0) == 0)
		job_pid = job_pid % 3000 + 1;
	Process &bystander = start("/bin/sh", {.arguments = {"-c", "while sleep 0.01; do :; done"},
					       .options = {.pid = job_pid * 10 + 3}});
	Process &job = start_job({.how = {.pid = job_pid}});
	expect_ends(finish_job(job, {bystander.pid}), {});
	EXPECT_TRUE(running(bystander)) << "the job killed another's child";
}

// A Client whose children leave processes that end at once, then runs on, leaves the job no zombie.
TEST_F(MainJob, StraysReapedAsTheyEnd)
{
	Process &job =
		start_job({.options = {"--end", "20"},
			   .client_script = "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8; do sh -c 'true & true &'; "
					    "done\nexec sleep 100\n"});
	ASSERT_NE(find({.group = job.pid, .name = "sleep"}), 0);
	std::string zombies;
	EXPECT_TRUE(eventually(
		[&] { return (zombies = listed(processes({.parent = job.pid, .state = 'Z'}))).empty(); }, 2s))
		<< "zombies under the job:" << zombies;
	kill(job.pid, SIGTERM);
	expect_ends(finish_job(job), dies_of(SIGTERM, FILLED));
}

// A signal pending as the job starts (its caller blocked it, and exec kept it pending)
// ends the job before it starts Server: Server's file is never read, as its access time
// shows, set long before its last change so that a read must update it.
TEST_F(MainJob, SignalBeforeServerStarts)
{
	std::string server = scratch_file("Server");
	std::filesystem::copy_file(SERVER_PATH, server);
	timespec never[2] = {{0, 0}, {0, UTIME_NOW}};
	ASSERT_EQ(utimensat(AT_FDCWD, server.c_str(), never, 0), 0) << std::strerror(errno);
	Process &job = start_job(
		{.server_path = server, .caller = "kill -TERM $$; exec", .how = {.blocked = {SIGTERM}}});
	expect_ends(finish_job(job), dies_of(SIGTERM, std::nullopt));
	struct stat file = {};
	ASSERT_EQ(stat(server.c_str(), &file), 0);
	EXPECT_EQ(file.st_atim.tv_sec, 0) << "the job started Server";
	// The file system keeps access times: a read of our own shows.
	std::ifstream(server).get();
	ASSERT_EQ(stat(server.c_str(), &file), 0);
	lacks(file.st_atim.tv_sec == 0 ? server + ": its file system keeps no access times" : "");
}

// After a true hand-off, as the job kills what Client left running.
TEST_F(MainJob, SignalDuringFinalCleanUp)
{
	Process &job = start_job({.server = {{"JOB_SIGNALLED_WHILE_KILLING", USR1.c_str()}},
				  .client_script = CLIENT_LEAVING_SLEEP});
	expect_ends(finish_job(job), dies_of(SIGUSR1, ACKNOWLEDGED, HANDED_OFF));
}

// SIGTERM while Client runs, then SIGUSR1 as the job kills what Client left.
TEST_F(MainJob, FirstSignalEndsJobWhateverComesDuringCleanUp)
{
	Process &job = start_job({.server = {{"JOB_SIGNALLED_WHILE_KILLING", USR1.c_str()}},
				  .client_script = CLIENT_THAT_RUNS_ON});
	ASSERT_NE(find({.group = job.pid, .name = "sleep"}), 0);
	kill(job.pid, SIGTERM);
	expect_ends(finish_job(job), dies_of(SIGTERM, FILLED));
}

// A leftover that the job may not kill (JOB_CALL_FAILS "kill") or that does not end at its kill
// ("stuck"): the job names it in its last line however it ends; for the one that goes on, only once
// the clean-up's 5 s have passed. Each row's signal is sent once the leftover runs (0 for none).
struct Leftover { // NOLINT(clang-analyzer-optin.performance.Padding)
	const char *name;
	const char *call;
	const char *client_script;
	int signal;
	Bytes reason; // the job's last line before the PID
	Bytes why;    // and after it
	double at_least = 0;
};

class Leftovers : public MainJob, public ::testing::WithParamInterface<Leftover> {};

TEST_P(Leftovers, NamedInLastLine)
{
	const Leftover &row = GetParam();
	Process &job =
		start_job({.server = {{"JOB_CALL_FAILS", row.call}}, .client_script = row.client_script});
	pid_t sleep = find({.parent = job.pid, .name = "sleep"});
	ASSERT_NE(sleep, 0);
	if (row.signal)
		kill(job.pid, row.signal);
	Ended ended = finish_job(job, {sleep});
	EXPECT_EQ(ended.code, row.signal ? 128 + row.signal : 1);
	EXPECT_EQ(ended.err,
		  "handoff: " + row.reason + "left running PID " + std::to_string(sleep) + row.why);
	EXPECT_GE(seconds_, row.at_least) << "the job gave up on its leftover before its clean-up's limit";
}

// The leftover: a sleep in a session of its own, out of the way of the check of the job's
// process group, and the job's child at once.
#define LEAVES_SLEEP "#!/bin/sh\n(setsid sleep 100 &)\n"
const Bytes REFUSED = " (Operation not permitted)\n";
const Leftover LEFTOVERS[] = {
	{"AfterHandOff", "kill", LEAVES_SLEEP "exec " CLIENT_PATH "\n", 0, "", REFUSED},
	{"AfterFailure", "kill", LEAVES_SLEEP "exec timeout 1 tail -f /dev/null\n", 0,
	 "Client ended with status 124 and stored no mark; killed Server; ", REFUSED},
	{"AfterSignal", "kill", LEAVES_SLEEP "exec tail -f /dev/null\n", SIGTERM, "SIGTERM received; ",
	 REFUSED},
	{"NotEndingAfterKill", "stuck", LEAVES_SLEEP "exec " CLIENT_PATH "\n", 0, "", " (not ended)\n", 5},
};

INSTANTIATE_TEST_SUITE_P(Unkillable, Leftovers, ::testing::ValuesIn(LEFTOVERS), RowName{});

// Ended while it waits for Server to notice the mark, it has written all it has to say so
// far, its output read meanwhile without moving its offset.
TEST_F(MainJob, TerminatedAfterClient)
{
	Process &job = start_job({.options = {"--end", "20"}, .server = {{"DELAY_FILL", "sleep 1000"}}});
	ASSERT_TRUE(eventually(
		[&] { return read_all(job.out).find("Client exit status: 0\n") != Bytes::npos; }, 10s));
	kill(job.pid, SIGTERM);
	expect_ends(finish_job(job), dies_of(SIGTERM, MARKED_EMPTY, "\nClient exit status: 0\n"));
}

// What the file gives until it ends in `last`, or gives nothing for 10 s; a byte at a
// time, so that nothing after `last` is taken.
Bytes read_through(int fd, const Bytes &last)
{
	Bytes read;
	pollfd ready = {fd, POLLIN, 0};
	for (char byte = 0;
	     !read.ends_with(last) && poll(&ready, 1, 10'000) == 1 && ::read(fd, &byte, 1) == 1;)
		read += byte;
	return read;
}

// As `handoff_job | head -c N`, N the bytes it has read. Server lingers a second in its exit,
// so that the job's last line comes well after the test has closed the pipe, however soon
// Server reads the mark; the end limit leaves it time to, on a loaded machine too.
class PipeClosed : public MainJob, public ::testing::WithParamInterface<Bytes> {};

TEST_P(PipeClosed, AfterLineDiesOfSigpipe)
{
	Process &job = start_job(
		{.options = {"--end", "20"}, .server = {{"SERVER_LINGER", "1"}}, .output = Stdout::Head});
	Bytes head = read_through(job.head, GetParam());
	close(job.head);
	job.head = -1;
	EXPECT_EQ(head, GetParam());
	expect_ends(finish_job(job), dies_of(SIGPIPE, ACKNOWLEDGED));
}

INSTANTIATE_TEST_SUITE_P(Output, PipeClosed,
			 ::testing::Values(ALPHABET + '\n', ALPHABET + "\nClient exit status: 0\n"),
			 [](const auto &info) { return info.index ? "ClientsStatusLine" : "ClientsLine"; });

TEST_F(MainJob, TerminalGoneBeforeServersLine)
{
	int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_TRUE(terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0)
		<< std::strerror(errno);
	std::string caller = std::string("exec >") + ptsname(terminal);
	Process &job = start_job(
		{.options = {"--end", "20"}, .server = {{"SERVER_LINGER", "1"}}, .caller = caller.c_str()});
	Bytes shown = read_through(terminal, "Client exit status: 0");
	close(terminal);
	EXPECT_NE(shown.find("Client exit status: 0"), Bytes::npos) << shown;
	expect_ends(finish_job(job), fails("cannot write the exit statuses", ACKNOWLEDGED));
}

// As the first process of a PID namespace, which the signal it takes cannot end, the job
// exits with 128 + the signal's number, as a shell shows a death by that signal.
TEST_F(MainJob, FirstOfItsPidNamespaceExitsAsIfKilledAsRoot)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, for a PID namespace with a /proc of its own";
	Process &job = start_job({.server = {{"DELAY_FILL", "spin 1000"}},
				  .caller = "exec unshare --pid --fork --mount-proc --kill-child"});
	pid_t inner = find({.group = job.pid, .name = "handoff_job"});
	ASSERT_NE(inner, 0);
	ASSERT_TRUE(eventually([] { return attached() > 0; }, 10s));
	kill(inner, SIGTERM);
	Ended ended = finish_job(job);
	EXPECT_EQ(ended.code, 128 + SIGTERM);
	EXPECT_EQ(ended.err, "handoff: SIGTERM received; nothing left running\n");
}

} // namespace
