// SPDX-License-Identifier: BSD-2-Clause
//
// Black-box tests of the hand-off: the built Server and Client, and the main job,
// run as processes, and the test checks their exact stdout and stderr, their exit statuses
// and the segment's bytes, size and mode, which it reads and writes itself through shmget
// and shmat.
//
// Every test first moves into a private IPC namespace, so the machine's own segment under
// key 5678 is never created, read or changed, and tests can run in parallel. Where no such
// namespace can be had the test skips, or fails when the environment has CI=true; it never
// falls back to the real key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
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
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

using namespace std::chrono_literals;
using namespace support;
using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<const char *, const char *>>;

const Bytes ACKNOWLEDGED = '*' + ALPHABET.substr(1) + '\0';
const Bytes ZEROS(SIZE, '\0');
const Bytes TOO_SMALL = "0123456789";

// How long a waiting Server may take to notice a mark: one poll period and scheduling.
constexpr auto NOTICE = 1500ms;

// Where a started program's stdout goes.
enum class Stdout : std::uint8_t {
	Captured,         // a memfd that the test reads afterwards
	Full,             // /dev/full: every write fails with ENOSPC
	Closed,           // no file descriptor 1 at all
	ReadOnlyTerminal, // a terminal opened for reading only: line-buffered, every write fails
	BrokenPipe,       // a pipe whose reading end is closed: a write raises SIGPIPE
	Head,             // a pipe that the test reads the bytes it expects from, then closes (| head -c N)
};

struct Start {
	Stdout output = Stdout::Captured;
	User user = User::Same;
	std::vector<std::string> arguments{}; // after the program's name
	Environment environment{};
	bool without_proc = false;  // an empty /proc, as in a build sandbox
	std::vector<int> ignored{}; // signals it starts with ignored
	std::vector<int> blocked{}; // signals it starts with blocked
	bool core_files = false;    // allowed to dump core
	pid_t pid = 0;              // the PID it gets, when not 0 (needs root)
	bool nested_pid_namespace = false;
};

struct Process {
	pid_t pid = -1;
	int out = -1; // memfds that collect the child's stdout and stderr
	int err = -1;
	int head = -1; // the reading end of a Stdout::Head pipe
};

struct Ended {
	int code = -1;       // exit status, 128 + signal when killed, -1 when it did not end in time
	bool killed = false; // killed by a signal rather than exited
	bool core = false;   // and left a core dump
	Bytes out;
	Bytes err;
	std::string left; // what its process group still held, even as zombies, when it ended
};

Bytes read_all(int fd)
{
	Bytes text;
	char buffer[4096];
	ssize_t n;
	lseek(fd, 0, SEEK_SET);
	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	return text;
}

int memfd(const char *name)
{
	int fd = memfd_create(name, MFD_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
	return fd;
}

// The environment that preloads one of the test's fault libraries into a program. A
// sanitized program insists on its runtime coming first, so it is told not to check.
Environment preload(const char *library)
{
	return {{"LD_PRELOAD", library}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

// Whether we run under CI, where a test that cannot have its namespace must fail: skipped
// everywhere, the hand-off would pass as tested without a single test run.
bool under_ci()
{
	const char *ci = std::getenv("CI");
	return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

// A failing row of a table shows its name rather than a dump of its bytes.
template <typename Case, typename = decltype(std::declval<const Case &>().name)>
std::ostream &operator<<(std::ostream &os, const Case &row)
{
	return os << row.name;
}

class HandOff : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::string why = enter_private_ipc_namespace();
		if (!why.empty()) {
			if (under_ci())
				FAIL() << why << " (CI is set, so this is a failure, not a skip)";
			GTEST_SKIP() << why;
		}
		ASSERT_LT(shmget(KEY, 0, 0), 0) << "a new IPC namespace already has key 5678";
	}

	// Kills every process group that a test left running; finish() has killed the others.
	void TearDown() override
	{
		for (Process &process : started_) {
			if (process.pid > 0) {
				kill(-process.pid, SIGKILL); // with whatever it started
				kill(process.pid, SIGKILL);
				waitpid(process.pid, nullptr, 0);
			}
			close(process.out);
			close(process.err);
			if (process.head >= 0)
				close(process.head);
		}
		for (int fd : kept_)
			close(fd);
	}

	Process &start(const char *program, const Start &how = {})
	{
		Process &process = started_.emplace_back();
		process.out = memfd("stdout");
		process.err = memfd("stderr");

		std::vector<std::string> argv{program};
		argv.insert(argv.end(), how.arguments.begin(), how.arguments.end());
		int out = stdout_for(how.output, process);
		process.pid = spawn(argv, out, process.err,
				    {.environment = how.environment,
				     .user = how.user,
				     .without_proc = how.without_proc,
				     .ignored = how.ignored,
				     .blocked = how.blocked,
				     .core_files = how.core_files,
				     .pid = how.pid,
				     .nested_pid_namespace = how.nested_pid_namespace});
		if (out >= 0 && out != process.out)
			close(out);
		return process;
	}

	// True once the process has ended, false if it has not by the deadline; it stays
	// unreaped either way.
	bool ends_by(const Process &process, Clock::time_point deadline)
	{
		for (;; std::this_thread::sleep_for(2ms)) {
			siginfo_t info{}; // si_pid stays 0 while the process has not ended
			if (waitid(P_PID, static_cast<id_t>(process.pid), &info,
				   WEXITED | WNOHANG | WNOWAIT) != 0) {
				ADD_FAILURE() << "waitid: " << std::strerror(errno);
				return false;
			}
			if (info.si_pid != 0)
				return true;
			if (Clock::now() >= deadline)
				return false;
		}
	}

	bool running(const Process &process) { return process.pid > 0 && !ends_by(process, Clock::now()); }

	// Waits for the process to end, at most until the deadline; past it the process is
	// killed and the test fails. Nothing it started may outlive it: what is left in its
	// process group a moment after it ended, but for the process `spared`, fails the test
	// too. The group is killed either way, before the process is reaped, while its id can
	// still name nothing else.
	Ended finish(Process &process, Clock::time_point deadline, pid_t spared = 0)
	{
		Ended ended;
		bool exited = ends_by(process, deadline);
		if (!exited)
			ADD_FAILURE() << "process did not end in time";
		else
			ended.left = left_in_group(process.pid, true, 0s, spared);
		if (!ended.left.empty()) {
			std::string running = left_in_group(process.pid, false, 1s, spared);
			if (!running.empty())
				ADD_FAILURE() << "it left running in its process group:" << running;
		}
		kill(-process.pid, SIGKILL);
		kill(process.pid, SIGKILL);
		int status = 0;
		if (waitpid(process.pid, &status, 0) < 0)
			ADD_FAILURE() << "waitpid: " << std::strerror(errno);
		else if (exited && WIFEXITED(status))
			ended.code = WEXITSTATUS(status);
		else if (exited && WIFSIGNALED(status))
			ended.code = 128 + WTERMSIG(status);
		ended.killed = exited && WIFSIGNALED(status);
		ended.core = exited && WIFSIGNALED(status) && WCOREDUMP(status);
		process.pid = -1;
		ended.out = read_all(process.out);
		ended.err = read_all(process.err);
		return ended;
	}

	Ended finish(Process &process) { return finish(process, Clock::now() + 10s); }

	Ended run(const char *program, const Start &how = {}) { return finish(start(program, how)); }

	// Creates the segment as another program could, with the given bytes as its size and
	// contents, and the given mode.
	void create_segment(const Bytes &contents, int mode = 0666)
	{
		int id = shmget(KEY, contents.size(), IPC_CREAT | IPC_EXCL | 0600);
		ASSERT_GE(id, 0) << std::strerror(errno);
		void *address = shmat(id, nullptr, 0);
		ASSERT_NE(address, reinterpret_cast<void *>(-1)) << std::strerror(errno);
		std::memcpy(address, contents.data(), contents.size());
		// The mapping covers the rest of the segment's last page too. Spoil it, so that a
		// read past the segment's end shows instead of finding zero bytes there.
		std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
		std::size_t end = contents.size();
		std::memset(static_cast<char *>(address) + end, '#', (end + page - 1) / page * page - end);
		shmdt(address);

		shmid_ds info{};
		ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0) << std::strerror(errno);
		info.shm_perm.mode = static_cast<unsigned short>(mode);
		ASSERT_EQ(shmctl(id, IPC_SET, &info), 0) << std::strerror(errno);
	}

	// The processes other than its leader and `spared` in the process group, as
	// " NAME(PID)" each; "" once there are none. Zombies count only when `zombies` is set.
	// It waits up to `grace` for the group to empty.
	static std::string left_in_group(pid_t group, bool zombies, Clock::duration grace, pid_t spared = 0)
	{
		std::string left;
		for (auto give_up = Clock::now() + grace;; std::this_thread::sleep_for(5ms)) {
			left.clear();
			for (const ProcessInfo &p : processes())
				if (p.group == group && p.pid != group && p.pid != spared &&
				    (zombies || p.state != 'Z'))
					left += ' ' + p.name + '(' + std::to_string(p.pid) + ')';
			if (left.empty() || Clock::now() >= give_up)
				return left;
		}
	}

	// How many processes have the segment attached; 0 when there is none.
	shmatt_t attached()
	{
		shmid_ds info{};
		int id = shmget(KEY, 0, 0);
		return id >= 0 && shmctl(id, IPC_STAT, &info) == 0 ? info.shm_nattch : 0;
	}

	// Starts a Server and waits until it has filled the segment, so that it is waiting.
	Process &start_waiting_server()
	{
		Process &server = start(SERVER_PATH);
		EXPECT_TRUE(wait_for_segment(FILLED)) << "Server did not fill the segment";
		return server;
	}

	// Asserts the Server ends with status 1 and no output within a poll period or so.
	void expect_ends_after_mark(Process &server)
	{
		Ended ended = finish(server, Clock::now() + NOTICE);
		EXPECT_EQ(ended.code, 1);
		EXPECT_EQ(ended.out, "");
		EXPECT_EQ(ended.err, "");
	}

	// Asserts no mark was stored and the Server waits on, and that the next Client then
	// delivers and ends it.
	void expect_next_client_delivers(Process &server, const char *why)
	{
		EXPECT_EQ(read_segment(), FILLED) << why;
		std::this_thread::sleep_for(NOTICE);
		EXPECT_TRUE(running(server));

		Ended delivered = run(CLIENT_PATH);
		EXPECT_EQ(delivered.out, ALPHABET + '\n');
		EXPECT_EQ(delivered.code, 0);
		expect_ends_after_mark(server);
	}

private:
	// The file descriptor to give the program as its stdout, -1 for none.
	int stdout_for(Stdout output, Process &process)
	{
		int fd = -1;
		switch (output) {
		case Stdout::Captured:
			return process.out;
		case Stdout::Closed:
			return -1;
		case Stdout::Full:
			fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
			break;
		case Stdout::ReadOnlyTerminal: {
			int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
			if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
				throw std::runtime_error(std::string("no terminal: ") + std::strerror(errno));
			kept_.push_back(terminal); // the terminal stays open while the program runs
			fd = open(ptsname(terminal), O_RDONLY | O_NOCTTY | O_CLOEXEC);
			break;
		}
		case Stdout::BrokenPipe:
		case Stdout::Head: {
			int ends[2];
			if (pipe2(ends, O_CLOEXEC) != 0)
				throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
			if (output == Stdout::Head)
				process.head = ends[0];
			else
				close(ends[0]);
			fd = ends[1];
			break;
		}
		}
		if (fd < 0)
			throw std::runtime_error(std::string("cannot make the stdout: ") +
						 std::strerror(errno));
		return fd;
	}

	std::deque<Process> started_; // a deque, so that references to its items stay valid
	std::vector<int> kept_;
};

// Who runs Client: Server's own user, or another one, the reason for the segment's mode
// 0666.
struct UserCase {
	const char *name;
	User user;
};

class CompleteHandOff : public HandOff, public ::testing::WithParamInterface<UserCase> {};

TEST_P(CompleteHandOff, ServerFillsNewSegmentAndClientAcknowledges)
{
	if (GetParam().user == User::Nobody && geteuid() != 0)
		GTEST_SKIP() << "needs root, to run Client as another user than Server";
	Process &server = start(SERVER_PATH, {.arguments = {"--help", "x"}});
	ASSERT_TRUE(wait_for_segment(FILLED));

	shmid_ds info{};
	ASSERT_EQ(shmctl(shmget(KEY, 0, 0), IPC_STAT, &info), 0);
	EXPECT_EQ(info.shm_segsz, SIZE);
	EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);

	Ended client = run(CLIENT_PATH, {.user = GetParam().user, .arguments = {"--help", "x"}});
	EXPECT_EQ(client.out, ALPHABET + '\n');
	EXPECT_EQ(client.err, "");
	EXPECT_EQ(client.code, 0);

	expect_ends_after_mark(server);
	EXPECT_EQ(read_segment(), ACKNOWLEDGED) << "the segment remains, acknowledged";
}

INSTANTIATE_TEST_SUITE_P(Users, CompleteHandOff,
			 ::testing::Values(UserCase{"SameUser", User::Same},
					   UserCase{"AnotherUser", User::Nobody}),
			 [](const auto &info) { return std::string(info.param.name); });

// An existing segment is reused: its first 26 bytes are filled, every byte after them
// stays as it was, and only a new mark ends the wait. (The caveat "Another program's
// segment" of handoff(7), for a larger one.)
struct ReuseCase {
	const char *name;
	Bytes segment;
};

class ServerReuses : public HandOff, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(ServerReuses, SegmentAndWaitsForNewMark)
{
	const Bytes &before = GetParam().segment;
	create_segment(before);
	int id = shmget(KEY, 0, 0);

	Process &server = start(SERVER_PATH);
	ASSERT_TRUE(wait_for_segment(ALPHABET + before.substr(26)));
	std::this_thread::sleep_for(NOTICE);
	EXPECT_TRUE(running(server)) << "Server ended on the mark of an earlier hand-off";
	EXPECT_EQ(shmget(KEY, 0, 0), id) << "the segment was replaced, not reused";

	for (char stale : {'A', '\0'}) {
		store_byte(0, stale);
		std::this_thread::sleep_for(NOTICE);
		EXPECT_TRUE(running(server)) << "Server ended on the byte " << int{stale} << ", not the mark";
	}

	store_byte(0, '*');
	expect_ends_after_mark(server);
}

// A foreign byte at offset 26, or a larger segment, shows that the fill stops before it.
INSTANTIATE_TEST_SUITE_P(Segments, ServerReuses,
			 ::testing::Values(ReuseCase{"Acknowledged", '*' + ALPHABET.substr(1) + 'Q'},
					   ReuseCase{"Larger", '*' + Bytes(63, '#')}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(HandOff, WaitingServerSleepsOneSecondBetweenReadsAndPrintsNothing)
{
	Process &server = start_waiting_server();
	long long slept = sleeps(server.pid);
	std::this_thread::sleep_for(3s);
	ASSERT_TRUE(running(server));

	double seconds = static_cast<double>(cpu_ns(server.pid)) / 1e9;
	EXPECT_LT(seconds, 0.3) << "Server used CPU while waiting 3 s: it spins";
	long long wakes = sleeps(server.pid) - slept;
	EXPECT_GE(wakes, 2) << "Server read the mark less than once a second in 3 s";
	EXPECT_LE(wakes, 4) << "Server read the mark more than once a second in 3 s";

	kill(server.pid, SIGTERM);
	Ended ended = finish(server);
	EXPECT_EQ(ended.out, "");
	EXPECT_EQ(ended.err, "");
}

// A second Server that starts while one waits erases a mark that the first has not seen
// yet; one Client then ends both. The first is stopped meanwhile, so that it cannot read
// the mark before the second's fill erases it. (The caveat "A second Server".)
TEST_F(HandOff, SecondServerErasesMarkFirstHasNotSeen)
{
	Process &first = start_waiting_server();
	ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
	store_byte(0, '*');
	// The second Server's fill is over once the last letter, spoiled here, is back.
	store_byte(25, '#');
	Process &second = start_waiting_server();
	ASSERT_EQ(kill(first.pid, SIGCONT), 0);
	std::this_thread::sleep_for(NOTICE);
	EXPECT_TRUE(running(first)) << "the first Server saw a mark the second's fill erased";

	Ended client = run(CLIENT_PATH);
	EXPECT_EQ(client.out, ALPHABET + '\n');
	EXPECT_EQ(client.code, 0);
	expect_ends_after_mark(first);
	expect_ends_after_mark(second);
}

// What Client prints for the segment it finds, and that it then stores the mark over the
// first byte and touches nothing else: the caveats "A Client before the fill" (an empty,
// partly filled or acknowledged segment) and "Another program's segment" (one without a
// zero byte).
struct PrintCase {
	const char *name;
	Bytes segment;
	Bytes printed;
};

class ClientPrints : public HandOff, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(ClientPrints, TextUpToFirstZeroByteThenMarks)
{
	const PrintCase &param = GetParam();
	create_segment(param.segment);

	Ended client = run(CLIENT_PATH);
	EXPECT_EQ(client.out, param.printed);
	EXPECT_EQ(client.err, "");
	EXPECT_EQ(client.code, 0);

	Bytes marked = param.segment;
	marked[0] = '*';
	EXPECT_EQ(read_segment(), marked);
}

INSTANTIATE_TEST_SUITE_P(
	Segments, ClientPrints,
	::testing::Values(PrintCase{"Filled", FILLED, ALPHABET + '\n'},
			  PrintCase{"AlreadyAcknowledged", ACKNOWLEDGED, ACKNOWLEDGED.substr(0, 26) + '\n'},
			  PrintCase{"Empty", ZEROS, "\n"},
			  PrintCase{"PartlyFilled", Bytes("abc") + ZEROS.substr(3), "abc\n"},
			  PrintCase{"StopsAtFirstZeroByte", Bytes("abc\0", 4) + ALPHABET.substr(4) + '\0',
				    "abc\n"},
			  PrintCase{"NoZeroByteStopsAtLastByte", ALPHABET + 'Q', ALPHABET + "Q\n"},
			  PrintCase{"LargerSegmentWithoutZeroByte", Bytes(64, 'Q'), Bytes(27, 'Q') + '\n'},
			  PrintCase{"EightBitBytesAsTheyAre", Bytes("\xff\x80\x01\t\x7f") + ZEROS.substr(5),
				    "\xff\x80\x01\t\x7f\n"}),
	[](const auto &info) { return std::string(info.param.name); });

// The two failure reports, and what each leaves of the segment: among them the caveats "A
// Client before the fill" (no segment yet) and "Another program's segment" (too small, or
// without read and write for us).
struct FailureCase {
	const char *name;
	const char *program;
	std::optional<Bytes> before{}; // the segment's bytes before the run, nullopt for none
	int mode = 0666;               // and its mode
	User user = User::Same;        // whom the program runs as
	bool fail_shmat = false;
	const char *message = "Shmid!";
	std::optional<Bytes> after = before;
};

class Reports : public HandOff, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Reports, MessageWithoutNewlineAndStatus1)
{
	const FailureCase &param = GetParam();
	if (param.before)
		create_segment(*param.before, param.mode);

	Environment environment = param.fail_shmat ? preload(FAIL_SHMAT_PATH) : Environment{};
	Ended ended = run(param.program, {.user = param.user, .environment = environment});
	EXPECT_EQ(ended.out, param.message);
	EXPECT_EQ(ended.err, "");
	EXPECT_EQ(ended.code, 1);
	EXPECT_EQ(read_segment(), param.after);
}

// Without write access the programs must be refused at shmget ("Shmid!"): run as root they
// would not be, so they run as nobody there.
INSTANTIATE_TEST_SUITE_P(
	Failures, Reports,
	::testing::Values(
		FailureCase{.name = "ClientWithoutSegmentCreatesNone", .program = CLIENT_PATH},
		FailureCase{.name = "ClientOnTooSmallSegment", .program = CLIENT_PATH, .before = TOO_SMALL},
		FailureCase{.name = "ServerOnTooSmallSegment", .program = SERVER_PATH, .before = TOO_SMALL},
		FailureCase{.name = "ClientWithoutWriteAccess",
			    .program = CLIENT_PATH,
			    .before = FILLED,
			    .mode = 0444,
			    .user = User::Nobody},
		FailureCase{.name = "ServerWithoutWriteAccess",
			    .program = SERVER_PATH,
			    .before = ACKNOWLEDGED,
			    .mode = 0444,
			    .user = User::Nobody},
		FailureCase{.name = "ClientAttachFails",
			    .program = CLIENT_PATH,
			    .before = FILLED,
			    .fail_shmat = true,
			    .message = "Shmat"},
		FailureCase{.name = "ServerAttachFailsLeavingEmptySegment",
			    .program = SERVER_PATH,
			    .fail_shmat = true,
			    .message = "Shmat",
			    .after = ZEROS}),
	[](const auto &info) { return std::string(info.param.name); });

// A text that cannot be written is not acknowledged: the Server keeps waiting, and the
// next Client delivers. (The caveat "An output that cannot be written".)
struct UndeliveredCase {
	const char *name;
	Stdout output;
	int code;                      // Client's exit status, 128 + signal when killed
	const char *preload = nullptr; // a fault library put into Client
};

class Undelivered : public HandOff, public ::testing::WithParamInterface<UndeliveredCase> {};

TEST_P(Undelivered, ClientStoresNoMarkAndFails)
{
	Process &server = start_waiting_server();

	const UndeliveredCase &param = GetParam();
	Ended failed =
		run(CLIENT_PATH, {.output = param.output,
				  .environment = param.preload ? preload(param.preload) : Environment{}});
	EXPECT_EQ(failed.code, param.code);
	EXPECT_EQ(failed.err, "");
	expect_next_client_delivers(server, "a mark was stored for a text that was not written");
}

// On a terminal the newline's write fails and the line is discarded: a later flush has
// nothing to write and reports no error. Only the stream's error indicator tells.
INSTANTIATE_TEST_SUITE_P(Stdouts, Undelivered,
			 ::testing::Values(UndeliveredCase{"FullDevice", Stdout::Full, 1},
					   UndeliveredCase{"ClosedStdout", Stdout::Closed, 1},
					   UndeliveredCase{"ReadOnlyTerminal", Stdout::ReadOnlyTerminal, 1},
					   UndeliveredCase{"BrokenPipe", Stdout::BrokenPipe, 128 + SIGPIPE},
					   UndeliveredCase{"CloseFails", Stdout::Captured, 1,
							   FAIL_CLOSE_PATH}),
			 [](const auto &info) { return std::string(info.param.name); });

// The key removed (as `ipcrm -M 5678` does) while a Server waits: a later Client finds no
// segment and says so, and that Server is never acknowledged; a new Server creates the
// key again, and Clients hand off with it. (The caveat "The key removed".)
TEST_F(HandOff, KeyRemovedWhileServerWaitsIsNeverAcknowledged)
{
	Process &old = start_waiting_server();
	ASSERT_EQ(shmctl(shmget(KEY, 0, 0), IPC_RMID, nullptr), 0) << std::strerror(errno);

	Ended refused = run(CLIENT_PATH);
	EXPECT_EQ(refused.out, "Shmid!");
	EXPECT_EQ(refused.code, 1);
	std::this_thread::sleep_for(NOTICE);
	EXPECT_TRUE(running(old)) << "a Server ended on a removed key";

	Process &server = start_waiting_server();
	Ended delivered = run(CLIENT_PATH);
	EXPECT_EQ(delivered.out, ALPHABET + '\n');
	EXPECT_EQ(delivered.code, 0);
	expect_ends_after_mark(server);
	EXPECT_TRUE(running(old)) << "the mark on the new segment ended the Server of the removed one";
}

// A Client killed before it stores its mark leaves the Server waiting for the next Client
// (the caveat "A program killed").
// It is killed while its write blocks on a pipe that is already full, after it has
// attached and read the text.
TEST_F(HandOff, ClientKilledBeforeMarkLeavesServerWaiting)
{
	Process &server = start_waiting_server();
	int ends[2];
	ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0) << std::strerror(errno);
	for (char block[4096] = {}; write(ends[1], block, sizeof block) > 0;)
		;
	ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0) << std::strerror(errno);
	int err = memfd("stderr");
	pid_t client = spawn({CLIENT_PATH}, ends[1], err);
	close(ends[1]);
	auto blocked = [&] {
		for (const ProcessInfo &p : processes())
			if (p.pid == client)
				return attached() == 2 && p.state == 'S';
		return false;
	};
	for (auto deadline = Clock::now() + 5s; !blocked() && Clock::now() < deadline;)
		std::this_thread::sleep_for(1ms);
	EXPECT_TRUE(blocked()) << "Client never came to block in its write";
	kill(client, SIGKILL);
	int status = 0;
	ASSERT_EQ(waitpid(client, &status, 0), client) << std::strerror(errno);
	close(ends[0]);
	close(err);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
	expect_next_client_delivers(server, "a killed Client stored its mark");
}

// The main job: a true hand-off whatever the Server's pace, and otherwise a failure in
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
		for (auto deadline = Clock::now() + limit;; std::this_thread::sleep_for(1ms)) {
			for (const ProcessInfo &p : processes())
				if (p.name == name && p.state != 'Z' &&
				    (parent ? p.parent == parent : p.group == group))
					return p.pid;
			if (Clock::now() >= deadline)
				return 0;
		}
	}

	// True once the process is in the state (as /proc/PID/stat gives it: 'T' stopped, 'S'
	// asleep), false if it is not within 10 s.
	static bool reaches(pid_t pid, char state)
	{
		for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;
		     std::this_thread::sleep_for(1ms))
			for (const ProcessInfo &p : processes())
				if (p.pid == pid && p.state == state)
					return true;
		return false;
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
	Environment environment = preload(DELAY_FILL_PATH);
	if (param.delay)
		environment.emplace_back("DELAY_FILL", param.delay);
	if (param.server_status)
		environment.emplace_back("SERVER_STATUS", param.server_status);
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
					       .pid = job_pid * 10 + 3});
	}

	// A file descriptor of the caller's that is no business of the programs'.
	int callers = param.server_state ? open("/dev/null", O_RDONLY) : -1;
	auto started = Clock::now();
	Process &job = start(program, {.output = param.output,
				       .arguments = arguments,
				       .environment = environment,
				       .without_proc = param.without_proc,
				       .ignored = param.ignored,
				       .blocked = param.blocked,
				       .core_files = param.core_files,
				       .pid = job_pid,
				       .nested_pid_namespace = param.nested_pid_namespace});
	if (callers >= 0)
		close(callers);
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
		for (auto deadline = Clock::now() + 10s; !ready() && Clock::now() < deadline;)
			std::this_thread::sleep_for(1ms);
		ASSERT_TRUE(ready()) << "the job never came to where the signal is sent";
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
	for (auto deadline = Clock::now() + 1s; ended_in_time && attached() > 0 && Clock::now() < deadline;)
		std::this_thread::sleep_for(1ms);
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
		.delay = "linger 1",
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
		JobCase{.name = "AnotherParentsPidStartsWithJobs", .bystander = true},
		// The job fails at once rather than read another process's entries: its message
		// tells, not the time, which a loaded machine stretches.
		JobCase{.name = "ProcOfAnotherPidNamespace",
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
	[](const auto &info) { return std::string(info.param.name); });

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

INSTANTIATE_TEST_SUITE_P(EndedBy, MainJob, ::testing::ValuesIn(other_ending_signals()), [](const auto &info) {
	std::string name = info.param.name;
	for (char &c : name)
		if (c == '+' || c == '-')
			c = '_';
	return name;
});

// A test binary killed midway leaves nothing running: its job dies with it, and the job's
// Server with the job. The test binary runs one of its own slow cases and is killed while
// that case's Server spins; as a subreaper, this test inherits whatever outlives it.
TEST_F(HandOff, KilledTestLeavesNothingRunning)
{
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
	std::string self = std::filesystem::read_symlink("/proc/self/exe");
	Process &inner =
		start(self.c_str(),
		      {.arguments = {"--gtest_filter=Servers/MainJob.TrueHandOffOrBoundedFailureWithReason/"
				     "ServerSlowToFill"}});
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
	for (auto deadline = Clock::now() + 10s; !has_server(below()) && Clock::now() < deadline;)
		std::this_thread::sleep_for(1ms);
	ASSERT_TRUE(has_server(below())) << "the test binary's job started no Server";

	// The inner case's job would go on for seconds: all must be gone well before that.
	kill(inner.pid, SIGKILL);
	finish(inner);
	std::vector<ProcessInfo> left;
	for (auto deadline = Clock::now() + 500ms; !(left = below()).empty() && Clock::now() < deadline;) {
		while (waitpid(-1, nullptr, WNOHANG) > 0)
			;
		std::this_thread::sleep_for(5ms);
	}
	for (const ProcessInfo &p : left) {
		ADD_FAILURE() << p.name << " (" << p.pid << ") outlived the killed test binary";
		kill(p.pid, SIGKILL);
	}
	while (waitpid(-1, nullptr, WNOHANG) > 0)
		;
	prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Where no private IPC namespace can be had, a test skips on a developer's machine and
// fails under CI. The test binary runs one of its own hand-off tests with unshare refused.
struct RefusedCase {
	const char *name;
	const char *ci; // the value of CI
	int code;       // the test binary's exit status
	const char *outcome;
};

class NamespaceRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NamespaceRefused, TestSkipsOrFailsUnderCiSayingWhy)
{
	const RefusedCase &param = GetParam();
	int out = memfd("output");
	Environment environment = preload(FAIL_UNSHARE_PATH);
	environment.emplace_back("CI", param.ci);
	std::string self = std::filesystem::read_symlink("/proc/self/exe");
	pid_t pid = spawn(
		{self,
		 "--gtest_filter=Users/CompleteHandOff.ServerFillsNewSegmentAndClientAcknowledges/SameUser"},
		out, out, {.environment = environment});
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid) << std::strerror(errno);
	Bytes output = read_all(out);
	close(out);

	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == param.code) << "wait status " << status;
	EXPECT_NE(output.find(param.outcome), Bytes::npos) << output;
	EXPECT_NE(output.find("no private IPC namespace: unshare(CLONE_NEWIPC) needs CAP_SYS_ADMIN, and a "
			      "user namespace was refused: Operation not permitted"),
		  Bytes::npos)
		<< output;
}

INSTANTIATE_TEST_SUITE_P(Environments, NamespaceRefused,
			 ::testing::Values(RefusedCase{"Developer", "", 0, "[  SKIPPED ] 1 test"},
					   RefusedCase{"Ci", "true", 1, "[  FAILED  ] 1 test"}),
			 [](const auto &info) { return std::string(info.param.name); });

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
