// SPDX-License-Identifier: BSD-2-Clause
//
// The fixture of the tests that run the programs and the main job: each test in a private
// IPC namespace of its own (namespace.h), so that tests can run in parallel, or else skipped,
// saying why; what it starts reaped, with whatever that started. A helper that expects names
// its caller's line in a failure's trace.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "eventually.h"
#include "namespace.h"
#include "proc.h"
#include "segment.h"
#include "spawn.h"

namespace support {

using namespace std::chrono_literals;

// How long a waiting Server may take to notice a mark: one poll period and scheduling.
constexpr auto NOTICE = 1500ms;

// Where a started program's stdout goes.
enum class Stdout : std::uint8_t {
	Captured,         // a memfd that the test reads afterwards
	Full,             // /dev/full: every write fails with ENOSPC
	Closed,           // no file descriptor 1 at all
	ReadOnlyTerminal, // a terminal opened for reading only: line-buffered, every write fails
	BrokenPipe,       // a pipe whose reading end is closed: a write raises SIGPIPE
	FullPipe,         // a pipe filled to its capacity, which the test never reads: a write blocks
	Head,             // a pipe that the test reads the bytes it expects from, then closes (| head -c N)
};

// How the fixture starts a program: its stdout and arguments, the rest as spawn() has it.
struct Start {
	Stdout output = Stdout::Captured;
	std::vector<std::string> arguments{}; // after the program's name
	Options options{};
};

struct Process {
	pid_t pid = -1;
	int out = -1; // memfds that collect the child's stdout and stderr
	int err = -1;
	int head = -1; // the test's end of a Stdout::Head or FullPipe pipe, or of a ReadOnlyTerminal
};

struct Ended {
	int code = -1;       // exit status, 128 + signal when killed, -1 when it did not end in time
	bool killed = false; // killed by a signal rather than exited
	bool core = false;   // and left a core dump
	Bytes out;
	Bytes err;
	std::string left; // what its process group still held, even as zombies, when it ended
};

// Names a table's test by its row's `name`, each character a test's name cannot hold made '_'.
struct RowName {
	template <typename Info> std::string operator()(const Info &info) const
	{
		return std::regex_replace(std::string(info.param.name), std::regex("[^A-Za-z0-9]"), "_");
	}
};

// A failing row of a table shows its name rather than a dump of its bytes: each test file's
// `using support::operator<<` puts it where argument-dependent lookup finds it for its rows.
template <typename Case, typename = decltype(std::declval<const Case &>().name)>
std::ostream &operator<<(std::ostream &os, const Case &row)
{
	return os << row.name;
}

class HandOff : public ::testing::Test {
protected:
	void SetUp() override { lacks(enter_private_ipc_namespace()); }

	// Skips the test with the reason `why`, unless it is "": true then, and the test must return.
	bool lacks(const std::string &why)
	{
		if (why.empty())
			return false;
		[&] { GTEST_SKIP() << why; }();
		return true;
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
			close(process.head);
		}
	}

	Process &start(const char *program, const Start &how = {})
	{
		Process &process = started_.emplace_back();
		process.out = memfd("stdout");
		process.err = memfd("stderr");
		int out = -1;
		switch (how.output) {
		case Stdout::Captured:
			out = process.out;
			break;
		case Stdout::Closed:
			break;
		case Stdout::Full:
			out = open("/dev/full", O_WRONLY | O_CLOEXEC);
			break;
		case Stdout::ReadOnlyTerminal: // its other end open while the program runs
			process.head = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
			if (process.head >= 0 && grantpt(process.head) == 0 && unlockpt(process.head) == 0)
				out = open(ptsname(process.head), O_RDONLY | O_NOCTTY | O_CLOEXEC);
			break;
		case Stdout::BrokenPipe:
		case Stdout::Head:
		case Stdout::FullPipe: {
			int ends[2] = {-1, -1};
			if (pipe2(ends, O_CLOEXEC) == 0 && how.output == Stdout::BrokenPipe)
				close(ends[0]);
			else
				process.head = ends[0];
			out = ends[1];
			// One blocking write into an empty pipe takes all that it can hold.
			if (how.output == Stdout::FullPipe && out >= 0) {
				Bytes fill(static_cast<std::size_t>(fcntl(out, F_GETPIPE_SZ)), '\0');
				(void)!write(out, fill.data(), fill.size());
			}
			break;
		}
		}
		if (out < 0 && how.output != Stdout::Closed)
			throw std::runtime_error(std::string("no stdout: ") + std::strerror(errno));

		std::vector<std::string> argv{program};
		argv.insert(argv.end(), how.arguments.begin(), how.arguments.end());
		process.pid = spawn(argv, out, process.err, how.options);
		if (out >= 0 && out != process.out)
			close(out);
		return process;
	}

	// Whether it ended (or cannot be waited for: a failure) by the deadline; it stays unreaped.
	static bool ends_by(const Process &process, Clock::time_point deadline)
	{
		return eventually(
			[&] {
				siginfo_t info{}; // si_pid stays 0 while the process has not ended
				if (waitid(P_PID, static_cast<id_t>(process.pid), &info,
					   WEXITED | WNOHANG | WNOWAIT) == 0)
					return info.si_pid != 0;
				ADD_FAILURE() << "waitid: " << std::strerror(errno);
				return true;
			},
			deadline - Clock::now(), 2ms);
	}

	static bool running(const Process &process)
	{
		return process.pid > 0 && !ends_by(process, Clock::now());
	}

	// Waits for the process to end, at most until the deadline, past which it is killed and the
	// test fails; so too when its process group holds more than it a moment after it ended. The
	// group is killed either way before the process is reaped, while its id can name nothing else.
	static Ended finish(Process &process, Clock::time_point deadline = Clock::now() + 10s,
			    int line = __builtin_LINE(), const char *file = __builtin_FILE())
	{
		::testing::ScopedTrace trace(file, line, "finish()");
		Ended ended;
		bool exited = ends_by(process, deadline);
		EXPECT_TRUE(exited) << "process did not end in time";
		if (exited)
			ended.left = left_in_group(process.pid, true, 0s);
		if (!ended.left.empty()) {
			EXPECT_EQ(left_in_group(process.pid, false, 1s), "") << "left running in its group";
		}
		kill(-process.pid, SIGKILL);
		kill(process.pid, SIGKILL);
		int status = 0;
		if (waitpid(process.pid, &status, 0) < 0)
			ADD_FAILURE() << "waitpid: " << std::strerror(errno);
		else if (exited)
			ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		ended.killed = exited && WIFSIGNALED(status);
		ended.core = ended.killed && WCOREDUMP(status);
		process.pid = -1;
		ended.out = read_all(process.out);
		ended.err = read_all(process.err);
		return ended;
	}

	Ended run(const char *program, const Start &how = {}, int line = __builtin_LINE(),
		  const char *file = __builtin_FILE())
	{
		return finish(start(program, how), Clock::now() + 10s, line, file);
	}

	// Why a started program cannot have /proc hidden (Options::without_proc), as it says; "" when it can.
	std::string hiding_proc_refused()
	{
		return run("/bin/true", {.options = {.without_proc = true}}).err;
	}

	// Creates the segment as another program could: these bytes, as many as its size, and this mode.
	static void create_segment(const Bytes &contents, int mode = 0666, int line = __builtin_LINE(),
				   const char *file = __builtin_FILE())
	{
		::testing::ScopedTrace trace(file, line, "create_segment()");
		int id = shmget(KEY, contents.size(), IPC_CREAT | IPC_EXCL | 0600);
		ASSERT_GE(id, 0) << std::strerror(errno);
		void *address = shmat(id, nullptr, 0);
		ASSERT_NE(address, reinterpret_cast<void *>(-1)) << std::strerror(errno);
		std::memcpy(address, contents.data(), contents.size());
		// The rest of its last page, which the mapping covers too, spoilt: a read past its end shows.
		std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
		std::size_t end = contents.size();
		std::memset(static_cast<char *>(address) + end, '#', (end + page - 1) / page * page - end);
		shmdt(address);

		shmid_ds info{};
		ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0) << std::strerror(errno);
		info.shm_perm.mode = static_cast<unsigned short>(mode);
		ASSERT_EQ(shmctl(id, IPC_SET, &info), 0) << std::strerror(errno);
	}

	// The processes of the group but its leader, as " NAME(PID)" each, zombies only when `zombies`
	// is set; "" once there are none, waiting up to `grace` for that.
	static std::string left_in_group(pid_t group, bool zombies, Clock::duration grace)
	{
		Wanted others = {.group = group, .zombies = zombies, .spared = {group}};
		std::string left;
		eventually([&] { return (left = listed(processes(others))).empty(); }, grace, 5ms);
		return left;
	}

	Process &start_waiting_server(const Start &how = {}, int line = __builtin_LINE(),
				      const char *file = __builtin_FILE())
	{
		::testing::ScopedTrace trace(file, line, "start_waiting_server()");
		Process &server = start(SERVER_PATH, how);
		EXPECT_TRUE(wait_for_segment(FILLED)) << "Server did not fill the segment";
		return server;
	}

	static void expect_ends_after_mark(Process &server, int line = __builtin_LINE(),
					   const char *file = __builtin_FILE())
	{
		::testing::ScopedTrace trace(file, line, "expect_ends_after_mark()");
		Ended ended = finish(server, Clock::now() + NOTICE);
		EXPECT_EQ(ended.code, 1);
		EXPECT_EQ(ended.out, "");
		EXPECT_EQ(ended.err, "");
	}

	// Asserts no mark was stored and the Server waits on, and the next Client delivers and ends it.
	void expect_next_client_delivers(Process &server, const char *why, int line = __builtin_LINE(),
					 const char *file = __builtin_FILE())
	{
		::testing::ScopedTrace trace(file, line, "expect_next_client_delivers()");
		EXPECT_EQ(read_segment(), FILLED) << why;
		std::this_thread::sleep_for(NOTICE);
		EXPECT_TRUE(running(server));

		Ended delivered = run(CLIENT_PATH);
		EXPECT_EQ(delivered.out, ALPHABET + '\n');
		EXPECT_EQ(delivered.code, 0);
		expect_ends_after_mark(server);
	}

private:
	std::deque<Process> started_; // a deque, so that references to its items stay valid
};

} // namespace support
