// SPDX-License-Identifier: BSD-2-Clause
//
// job_bench: the main job's ready wait, measured by hand. The job runs LATE_SERVER, which
// sleeps SERVER_DELAY seconds before it runs Server: first ten times, Server's wait coming
// at moments spread over the job's pause, from Server's fill (the segment's last letter,
// read every 100 us) to Client's mark; then once for WAIT_SECONDS, the job's CPU time and
// wake-ups while it waits. Prints one line: the delay's min, median and max in s, the CPU
// time in ms and the wake-ups per minute; or a reason on stderr, and exits 1.
//
// usage: job_bench JOB LATE_SERVER CLIENT WAIT_SECONDS   (in a private IPC namespace)
#include <algorithm>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include "segment.h"
#include "usage.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The job, with Server SERVER_DELAY seconds late and its output dropped; it dies with us.
static pid_t start_job(char **argv, double delay)
{
	setenv("SERVER_DELAY", std::to_string(delay).c_str(), 1);
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		if (null >= 0 && prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent &&
		    dup2(null, 1) == 1 && dup2(null, 2) == 2)
			execl(argv[1], argv[1], "--ready", "86400", argv[2], argv[3],
			      static_cast<char *>(nullptr));
		_exit(127);
	}
	check(pid > 0, "cannot fork");
	return pid;
}

int main(int argc, char **argv)
{
	int wait_seconds = argc == 5 ? std::atoi(argv[4]) : 0;
	check(wait_seconds > 0, "usage: job_bench JOB LATE_SERVER CLIENT WAIT_SECONDS");
	volatile char *segment = attach_segment(true);

	std::vector<double> delays;
	for (int i = 0; i < 10; ++i) {
		segment[0] = segment[25] = '\0';
		pid_t job = start_job(argv, 0.5 + i * 0.02);
		auto deadline = Clock::now() + 10s;
		for (; segment[25] != 'z'; std::this_thread::sleep_for(100us))
			check(Clock::now() < deadline, "Server did not fill the segment");
		auto filled = Clock::now();
		for (; segment[0] != ACK_MARK; std::this_thread::sleep_for(100us))
			check(Clock::now() < deadline, "Client did not mark the segment");
		delays.push_back(std::chrono::duration<double>(Clock::now() - filled).count());
		int status = 0;
		for (; waitpid(job, &status, WNOHANG) != job; std::this_thread::sleep_for(100us))
			check(Clock::now() < deadline, "the job did not end");
		check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the job did not complete its hand-off");
	}
	std::sort(delays.begin(), delays.end());

	// Nothing is attached to the segment before Server attaches it, as after a hand-off.
	shmdt(const_cast<char *>(segment));
	pid_t job = start_job(argv, wait_seconds + 2);
	std::this_thread::sleep_for(1s);
	std::vector<double> before = usage_of(job);
	std::this_thread::sleep_for(std::chrono::seconds(wait_seconds));
	std::vector<double> after = usage_of(job);
	check(waitpid(job, nullptr, WNOHANG) == 0, "the job ended while it waited for Server");
	kill(job, SIGTERM);
	waitpid(job, nullptr, 0);

	double per_minute = 60.0 / wait_seconds;
	std::printf("%.6f %.6f %.6f %.6f %.3f\n", delays[0], delays[5], delays[9],
		    (after[0] - before[0]) * per_minute, (after[1] - before[1]) * per_minute);
	std::exit(0);
}
