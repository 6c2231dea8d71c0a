// SPDX-License-Identifier: BSD-2-Clause
//
// What the benchmark measures by hand, since no tool does, and the programs it must watch:
// bench/run.sh runs it in its private IPC namespace and prints the tables. Each started
// program dies with us, is reaped exactly once, and is waited for against a deadline on
// the monotonic clock. What it measures it prints on one line.
//
// usage: handoff_bench latency SERVER
//            ten hand-offs, their marks stored at moments spread over Server's one-second
//            poll period: the latency from the mark to Server's exit, min median max in s
//        handoff_bench wait SECONDS SERVER
//            a waiting Server watched for SECONDS: its CPU time in ns and its wake-ups (its
//            voluntary context switches), then its peak resident memory in KiB
//        handoff_bench callgrind FILE COMMAND...
//            runs COMMAND until callgrind has written the profile FILE, then kills it
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" { // glibc 2.36 declares pidfd_open without C linkage
#include <sys/pidfd.h>
}

#include "segment.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &why)
{
	std::fprintf(stderr, "handoff_bench: %s\n", why.c_str());
	std::exit(1);
}

// A started program: its PID is ours until reap(); its pidfd turns readable when it ends.
struct Child {
	std::string program;
	pid_t pid;
	int pidfd;
};

Child start(char **argv)
{
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid == 0) {
		// Dies with us, so that no Server is left polling in a namespace nobody can reach.
		if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent)
			execvp(argv[0], argv);
		std::fprintf(stderr, "handoff_bench: cannot run %s: %s\n", argv[0], std::strerror(errno));
		_exit(127);
	}
	int pidfd = pid < 0 ? -1 : pidfd_open(pid, 0);
	if (pidfd < 0)
		fail(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
	return {argv[0], pid, pidfd};
}

// Whether the child has ended by the deadline; returns as soon as it ends.
bool ends_by(const Child &child, Clock::time_point deadline)
{
	auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
	pollfd ended{child.pidfd, POLLIN, 0};
	return poll(&ended, 1, left > 0 ? static_cast<int>(left) : 0) == 1;
}

// Checks every millisecond until `done`; fails when the child ends first or time runs out.
template <typename Done>
void wait_until(const Child &child, Done done, Clock::duration limit, const std::string &what)
{
	for (auto deadline = Clock::now() + limit; !done();)
		if (ends_by(child, std::min(deadline, Clock::now() + 1ms)) || Clock::now() >= deadline)
			fail(child.program + " ended, or ran out of time, before " + what);
}

int reap(const Child &child, rusage *usage = nullptr)
{
	int status = 0;
	if (wait4(child.pid, &status, 0, usage) != child.pid)
		fail("wait4 " + child.program + ": " + std::strerror(errno));
	close(child.pidfd);
	return status;
}

bool segment_filled()
{
	int id = shmget(SEGMENT_KEY, 0, 0);
	void *address = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, SHM_RDONLY);
	if (address == reinterpret_cast<void *>(-1))
		return false;
	bool filled = std::memcmp(address, "abcdefghijklmnopqrstuvwxyz", 26) == 0;
	shmdt(address);
	return filled;
}

// Starts Server on a segment of its own making, and returns once it has filled it: from
// then on it waits for the mark.
Child start_waiting_server(char *server)
{
	shmctl(shmget(SEGMENT_KEY, 0, 0), IPC_RMID, nullptr);
	char *argv[] = {server, nullptr};
	Child child = start(argv);
	wait_until(child, segment_filled, 20s, "it filled the segment");
	return child;
}

void latency(char *server)
{
	constexpr int HANDOFFS = 10;
	std::vector<double> seconds;
	for (int i = 0; i < HANDOFFS; ++i) {
		Child child = start_waiting_server(server);
		std::this_thread::sleep_for(std::chrono::duration<double>((i + 0.5) / HANDOFFS));
		auto marked = Clock::now();
		volatile char *segment = attach_segment(false);
		segment[0] = ACK_MARK;
		shmdt(const_cast<char *>(segment));
		if (!ends_by(child, marked + 3s))
			fail("Server did not end within 3 s of the mark");
		seconds.push_back(std::chrono::duration<double>(Clock::now() - marked).count());
		if (int status = reap(child); !WIFEXITED(status) || WEXITSTATUS(status) != 1)
			fail("Server ended with wait status " + std::to_string(status) +
			     ", not exit status 1");
	}
	std::sort(seconds.begin(), seconds.end());
	std::printf("%.6f %.6f %.6f\n", seconds.front(), seconds[seconds.size() / 2], seconds.back());
}

// CPU time to the nanosecond, not the clock tick of /proc/PID/stat, and the times it went to
// sleep of its own accord.
std::pair<long long, long long> cpu_ns_and_sleeps(pid_t pid)
{
	clockid_t clock{};
	timespec used{};
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string field;
	long long sleeps = -1;
	while (status >> field && !(field == "voluntary_ctxt_switches:" && status >> sleeps)) {
	}
	if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0 || sleeps < 0)
		fail("cannot read the CPU time and context switches of Server");
	return {used.tv_sec * 1'000'000'000LL + used.tv_nsec, sleeps};
}

void watch(int seconds, char *server)
{
	Child child = start_waiting_server(server);
	auto [cpu, sleeps] = cpu_ns_and_sleeps(child.pid);
	if (ends_by(child, Clock::now() + std::chrono::seconds(seconds)))
		fail("Server ended while it waited for the mark");
	auto [cpu_after, sleeps_after] = cpu_ns_and_sleeps(child.pid);
	kill(child.pid, SIGTERM);
	rusage usage{};
	reap(child, &usage);
	std::printf("%lld %lld %ld\n", cpu_after - cpu, sleeps_after - sleeps, usage.ru_maxrss);
}

void callgrind(const char *file, char **argv)
{
	Child child = start(argv);
	auto written = [file] { // callgrind writes a profile's closing "totals:" line last
		std::ifstream profile(file);
		std::string text(std::istreambuf_iterator<char>(profile), {});
		return text.find("\ntotals: ") != std::string::npos;
	};
	wait_until(child, written, 60s, std::string("it wrote ") + file);
	kill(child.pid, SIGKILL);
	reap(child);
}

} // namespace

int main(int argc, char **argv)
{
	std::string mode = argc > 1 ? argv[1] : "";
	if (mode == "latency" && argc == 3)
		latency(argv[2]);
	else if (mode == "wait" && argc == 4 && std::atoi(argv[2]) > 0)
		watch(std::atoi(argv[2]), argv[3]);
	else if (mode == "callgrind" && argc >= 4)
		callgrind(argv[2], argv + 3);
	else
		fail("usage: handoff_bench latency SERVER | wait SECONDS SERVER | callgrind FILE COMMAND...");
	std::exit(0);
}
