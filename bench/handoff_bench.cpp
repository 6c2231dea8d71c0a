// SPDX-License-Identifier: BSD-2-Clause
//
// handoff_bench: what no tool measures (bench/run.sh names the tools for the rest): ten
// hand-offs, their marks stored at moments spread over Server's one-second poll period, from
// the mark to Server's exit; then a Server waiting for WAIT_SECONDS, its CPU time, wake-ups
// and peak resident memory, from wait4 as GNU time reads it (time would end with 128+N for
// the killed Server). Prints one line: the latency's min, median and max in s, the CPU time
// in ms and the wake-ups per minute, the peak in KiB; or a reason on stderr, and exits 1.
//
// usage: handoff_bench SERVER WAIT_SECONDS   (in a private IPC namespace: bench/run.sh)
#include <algorithm>
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "segment.h"
#include "usage.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts Server on the segment and returns once it has filled it, and so waits for the mark.
// A Server that ends is reaped, and the benchmark ends with it.
static pid_t start_waiting_server(const char *server, volatile char *segment)
{
	segment[25] = '\0'; // its fill ends with "z" there
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid == 0) {
		// Dies with us, so that no Server is left polling in a namespace nobody can reach.
		if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent)
			execl(server, server, static_cast<char *>(nullptr));
		std::perror(server);
		_exit(127);
	}
	for (auto deadline = Clock::now() + 20s; segment[25] != 'z'; std::this_thread::sleep_for(1ms))
		check(pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0 && Clock::now() < deadline,
		      "Server did not start, ended, or had not filled the segment within 20 s");
	return pid;
}

int main(int argc, char **argv)
{
	int wait_seconds = argc == 3 ? std::atoi(argv[2]) : 0;
	check(wait_seconds > 0, "usage: handoff_bench SERVER WAIT_SECONDS");
	volatile char *segment = attach_segment(true);

	std::vector<double> latencies;
	for (int i = 0; i < 10; ++i) {
		pid_t server = start_waiting_server(argv[1], segment);
		std::this_thread::sleep_for(std::chrono::duration<double>((i + 0.5) / 10));
		auto marked = Clock::now();
		segment[0] = ACK_MARK;
		int status = 0;
		for (; waitpid(server, &status, WNOHANG) == 0; std::this_thread::sleep_for(100us))
			check(Clock::now() < marked + 3s, "Server did not end within 3 s of the mark");
		latencies.push_back(std::chrono::duration<double>(Clock::now() - marked).count());
		check(WIFEXITED(status) && WEXITSTATUS(status) == 1,
		      "Server ended with wait status " + std::to_string(status) + ", not exit status 1");
	}
	std::sort(latencies.begin(), latencies.end());

	pid_t server = start_waiting_server(argv[1], segment);
	std::vector<double> before = usage_of(server);
	std::this_thread::sleep_for(std::chrono::seconds(wait_seconds));
	check(waitpid(server, nullptr, WNOHANG) == 0, "Server ended while it waited for the mark");
	std::vector<double> after = usage_of(server);
	kill(server, SIGKILL);
	rusage usage{};
	wait4(server, nullptr, 0, &usage);

	double per_minute = 60.0 / wait_seconds;
	std::printf("%.6f %.6f %.6f %.6f %.3f %ld\n", latencies[0], latencies[5], latencies[9],
		    (after[0] - before[0]) * per_minute, (after[1] - before[1]) * per_minute,
		    usage.ru_maxrss);
	std::exit(0);
}
