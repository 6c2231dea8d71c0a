// Black-box tests of the hand-off: the built Server and Client run as processes, and the
// test checks their exact stdout and stderr, their exit statuses and the segment's bytes,
// size and mode, which it reads and writes itself through shmget and shmat.
//
// Every test first moves into a private IPC namespace, so the machine's own segment under
// key 5678 is never created, read or changed, and tests can run in parallel. Where no such
// namespace can be had the test skips; it never falls back to the real key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

using namespace std::chrono_literals;
using namespace support;
using Clock = std::chrono::steady_clock;

const Bytes ACKNOWLEDGED = '*' + ALPHABET.substr(1) + '\0';

// How long a waiting Server may take to notice a mark: one poll period and scheduling.
constexpr auto NOTICE = 1500ms;

enum class Stdout { Captured, Full, Closed };

struct Process {
	pid_t pid = -1;
	int out = -1; // memfds that collect the child's stdout and stderr
	int err = -1;
};

struct Ended {
	int code = -1; // exit status, 128 + signal when killed, -1 when it did not end in time
	Bytes out;
	Bytes err;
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

class HandOff : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::string why = enter_private_ipc_namespace();
		if (!why.empty())
			GTEST_SKIP() << why;
		ASSERT_LT(shmget(KEY, 0, 0), 0) << "a new IPC namespace already has key 5678";
	}

	void TearDown() override
	{
		for (Process &process : started_) {
			if (process.pid > 0) {
				kill(process.pid, SIGKILL);
				waitpid(process.pid, nullptr, 0);
			}
			close(process.out);
			close(process.err);
		}
	}

	// Starts a program with stdin from /dev/null and its stdout as asked. Extra arguments
	// show that the programs ignore them.
	Process &start(const char *program, Stdout output = Stdout::Captured, bool fail_shmat = false,
		       const std::vector<std::string> &arguments = {})
	{
		Process &process = started_.emplace_back();
		process.out = memfd_create("stdout", MFD_CLOEXEC);
		process.err = memfd_create("stderr", MFD_CLOEXEC);
		if (process.out < 0 || process.err < 0)
			throw std::runtime_error("memfd_create failed");

		std::vector<std::string> argv{program};
		argv.insert(argv.end(), arguments.begin(), arguments.end());
		int out = output == Stdout::Captured ? process.out
			  : output == Stdout::Full   ? open("/dev/full", O_WRONLY | O_CLOEXEC)
						     : -1;
		std::vector<std::pair<const char *, const char *>> environment;
		if (fail_shmat)
			// A sanitized program insists on its runtime coming first.
			environment = {{"LD_PRELOAD", FAIL_SHMAT_PATH},
				       {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
		process.pid = spawn(argv, out, process.err, environment);
		if (output == Stdout::Full)
			close(out);
		return process;
	}

	bool running(const Process &process)
	{
		if (process.pid <= 0)
			return false;
		siginfo_t info{}; // si_pid stays 0 while the process has not ended
		int flags = WEXITED | WNOHANG | WNOWAIT;
		return waitid(P_PID, static_cast<id_t>(process.pid), &info, flags) == 0 && info.si_pid == 0;
	}

	// Waits for the process to end, at most until the deadline; past it the process is
	// killed and the test fails.
	Ended finish(Process &process, Clock::time_point deadline)
	{
		Ended ended;
		int status = 0;
		pid_t done;
		while ((done = waitpid(process.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
			std::this_thread::sleep_for(2ms);
		if (done == 0) {
			ADD_FAILURE() << "process did not end in time";
			kill(process.pid, SIGKILL);
			waitpid(process.pid, &status, 0);
		} else if (WIFEXITED(status)) {
			ended.code = WEXITSTATUS(status);
		} else if (WIFSIGNALED(status)) {
			ended.code = 128 + WTERMSIG(status);
		}
		process.pid = -1;
		ended.out = read_all(process.out);
		ended.err = read_all(process.err);
		return ended;
	}

	Ended finish(Process &process) { return finish(process, Clock::now() + 10s); }

	Ended run(const char *program, Stdout output = Stdout::Captured, bool fail_shmat = false)
	{
		return finish(start(program, output, fail_shmat));
	}

	// Creates the segment as another program could, with the given bytes as its size and
	// contents.
	void create_segment(const Bytes &contents)
	{
		int id = shmget(KEY, contents.size(), IPC_CREAT | IPC_EXCL | 0666);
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

private:
	std::deque<Process> started_; // a deque, so that references to its items stay valid
};

TEST_F(HandOff, ServerFillsNewSegmentAndClientCompletesHandOff)
{
	Process &server = start(SERVER_PATH, Stdout::Captured, false, {"--help", "x"});
	ASSERT_TRUE(wait_for_segment(FILLED));

	shmid_ds info{};
	ASSERT_EQ(shmctl(shmget(KEY, 0, 0), IPC_STAT, &info), 0);
	EXPECT_EQ(info.shm_segsz, SIZE);
	EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);

	Ended client = finish(start(CLIENT_PATH, Stdout::Captured, false, {"--help", "x"}));
	EXPECT_EQ(client.out, ALPHABET + '\n');
	EXPECT_EQ(client.err, "");
	EXPECT_EQ(client.code, 0);

	expect_ends_after_mark(server);
	EXPECT_EQ(read_segment(), ACKNOWLEDGED) << "the segment remains, acknowledged";
}

TEST_F(HandOff, ServerReusesSegmentAndWaitsForNewMark)
{
	// A foreign byte at offset 26 shows that the fill stops before it.
	create_segment('*' + ALPHABET.substr(1) + 'Q');
	int id = shmget(KEY, 0, 0);

	Process &server = start(SERVER_PATH);
	ASSERT_TRUE(wait_for_segment(ALPHABET + 'Q'));
	std::this_thread::sleep_for(NOTICE);
	EXPECT_TRUE(running(server)) << "Server ended on the mark of an earlier hand-off";
	EXPECT_EQ(shmget(KEY, 0, 0), id) << "the segment was replaced, not reused";

	store_byte(0, '*');
	expect_ends_after_mark(server);
}

TEST_F(HandOff, WaitingServerSleepsAndPrintsNothing)
{
	Process &server = start_waiting_server();
	std::this_thread::sleep_for(3s);
	ASSERT_TRUE(running(server));

	double seconds = static_cast<double>(cpu_ns(server.pid)) / 1e9;
	EXPECT_LT(seconds, 0.3) << "Server used CPU while waiting 3 s: it spins";

	kill(server.pid, SIGTERM);
	Ended ended = finish(server);
	EXPECT_EQ(ended.out, "");
	EXPECT_EQ(ended.err, "");
}

TEST_F(HandOff, OneClientEndsTwoWaitingServers)
{
	Process &first = start_waiting_server();
	// The second Server's fill is over once the last letter, spoiled here, is back.
	store_byte(25, '#');
	Process &second = start_waiting_server();

	Ended client = run(CLIENT_PATH);
	EXPECT_EQ(client.out, ALPHABET + '\n');
	EXPECT_EQ(client.code, 0);
	expect_ends_after_mark(first);
	expect_ends_after_mark(second);
}

// What Client prints for the segment it finds, and that it then stores the mark over the
// first byte and touches nothing else.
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

const Bytes ZEROS(SIZE, '\0');

INSTANTIATE_TEST_SUITE_P(
	Segments, ClientPrints,
	::testing::Values(PrintCase{"Filled", FILLED, ALPHABET + '\n'},
			  PrintCase{"AlreadyAcknowledged", ACKNOWLEDGED, ACKNOWLEDGED.substr(0, 26) + '\n'},
			  PrintCase{"Empty", ZEROS, "\n"},
			  PrintCase{"PartlyFilled", Bytes("abc") + ZEROS.substr(3), "abc\n"},
			  PrintCase{"NoZeroByteStopsAtLastByte", ALPHABET + 'Q', ALPHABET + "Q\n"},
			  PrintCase{"EightBitBytesAsTheyAre", Bytes("\xff\x80\x01\t\x7f") + ZEROS.substr(5),
				    "\xff\x80\x01\t\x7f\n"}),
	[](const auto &info) { return std::string(info.param.name); });

// The two failure reports, and what each leaves of the segment.
struct FailureCase {
	const char *name;
	const char *program;
	std::optional<Bytes> before; // the segment's bytes before the run, nullopt for none
	bool fail_shmat;
	const char *message;
	std::optional<Bytes> after;
};

class Reports : public HandOff, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Reports, MessageWithoutNewlineAndStatus1)
{
	const FailureCase &param = GetParam();
	if (param.before)
		create_segment(*param.before);

	Ended ended = run(param.program, Stdout::Captured, param.fail_shmat);
	EXPECT_EQ(ended.out, param.message);
	EXPECT_EQ(ended.err, "");
	EXPECT_EQ(ended.code, 1);
	EXPECT_EQ(read_segment(), param.after);
}

const Bytes TOO_SMALL = "0123456789";

INSTANTIATE_TEST_SUITE_P(Failures, Reports,
			 ::testing::Values(FailureCase{"ClientWithoutSegmentCreatesNone", CLIENT_PATH,
						       std::nullopt, false, "Shmid!", std::nullopt},
					   FailureCase{"ClientOnTooSmallSegment", CLIENT_PATH, TOO_SMALL,
						       false, "Shmid!", TOO_SMALL},
					   FailureCase{"ServerOnTooSmallSegment", SERVER_PATH, TOO_SMALL,
						       false, "Shmid!", TOO_SMALL},
					   FailureCase{"ClientAttachFails", CLIENT_PATH, FILLED, true,
						       "Shmat", FILLED},
					   FailureCase{"ServerAttachFailsLeavingEmptySegment", SERVER_PATH,
						       std::nullopt, true, "Shmat", ZEROS}),
			 [](const auto &info) { return std::string(info.param.name); });

// A text that cannot be written is not acknowledged: the Server keeps waiting, and the
// next Client delivers.
struct UndeliveredCase {
	const char *name;
	Stdout output;
};

class Undelivered : public HandOff, public ::testing::WithParamInterface<UndeliveredCase> {};

TEST_P(Undelivered, ClientStoresNoMarkAndFails)
{
	Process &server = start_waiting_server();

	Ended failed = run(CLIENT_PATH, GetParam().output);
	EXPECT_EQ(failed.code, 1);
	EXPECT_EQ(failed.err, "");
	EXPECT_EQ(read_segment(), FILLED) << "a mark was stored for a text that was not written";
	std::this_thread::sleep_for(NOTICE);
	EXPECT_TRUE(running(server));

	Ended delivered = run(CLIENT_PATH);
	EXPECT_EQ(delivered.out, ALPHABET + '\n');
	EXPECT_EQ(delivered.code, 0);
	expect_ends_after_mark(server);
}

INSTANTIATE_TEST_SUITE_P(Stdouts, Undelivered,
			 ::testing::Values(UndeliveredCase{"FullDevice", Stdout::Full},
					   UndeliveredCase{"ClosedStdout", Stdout::Closed}),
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
		EXPECT_EQ(needed, std::vector<std::string>{"[libc.so.6]\n"}) << program;
	}
}

} // namespace
