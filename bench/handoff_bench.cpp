// SPDX-License-Identifier: BSD-2-Clause
//
// The hand-off benchmark: start-up cost, wall time, hand-off latency, the waiting Server's
// CPU time and wake-ups, and each program's peak memory, printed as tables. It runs in a
// private IPC namespace, like the tests, and never touches the machine's own segment under
// key 5678.
//
// usage: handoff_bench [RUNS [WAIT_SECONDS]]   (defaults 200 and 60)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

using namespace std::chrono_literals;
using namespace support;
using Clock = std::chrono::steady_clock;

constexpr const char *TRUE_PATH = "/bin/true";
constexpr int HANDOFFS = 10;

[[noreturn]] void fail(const std::string &why)
{
	std::fprintf(stderr, "handoff_bench: %s\n", why.c_str());
	std::exit(1);
}

struct Run {
	double seconds = 0;
	long max_rss_kib = 0;
};

int null_fd()
{
	static int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	return fd;
}

// Waits for the process and returns its resource usage; fails the benchmark on a status
// other than the expected one.
rusage reap(pid_t pid, const std::string &what, int expected)
{
	int status = 0;
	rusage usage{};
	if (wait4(pid, &status, 0, &usage) != pid)
		fail("wait4 " + what);
	if (expected >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == expected))
		fail(what + " ended with wait status " + std::to_string(status));
	return usage;
}

Run run_once(const std::string &program, int expected)
{
	auto start = Clock::now();
	pid_t pid = spawn({program}, null_fd(), null_fd());
	rusage usage = reap(pid, program, expected);
	return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss};
}

void remove_segment()
{
	int id = shmget(KEY, 0, 0);
	if (id >= 0)
		shmctl(id, IPC_RMID, nullptr);
}

pid_t start_waiting_server()
{
	pid_t server = spawn({SERVER_PATH}, null_fd(), null_fd());
	if (!wait_for_segment(FILLED))
		fail("Server did not fill the segment");
	return server;
}

// The instructions a callgrind profile counted, from its closing "totals:" line; nothing
// while the profile is not written out yet.
std::optional<long long> callgrind_total(const std::string &file)
{
	std::ifstream in(file);
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("totals: ", 0) == 0)
			return std::stoll(line.substr(8));
	return std::nullopt;
}

std::string with_commas(long long n)
{
	std::string digits = std::to_string(n < 0 ? -n : n);
	std::string grouped = n < 0 ? "-" : "";
	for (std::size_t i = 0; i < digits.size(); ++i) {
		if (i > 0 && (digits.size() - i) % 3 == 0)
			grouped += ',';
		grouped += digits[i];
	}
	return grouped;
}

// Instructions from the start of each process (the dynamic loader included) to its end;
// for Server, to its first sleep, which comes straight after its first read.
void startup_instructions()
{
	std::printf("start-up cost, instructions counted by callgrind\n");
	if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
		std::printf("  (skipped: valgrind is not installed)\n\n");
		return;
	}
	char directory[] = "/tmp/handoff-bench-XXXXXX";
	if (!mkdtemp(directory))
		fail("mkdtemp");
	auto callgrind = [&](const std::string &name, const char *program, std::vector<std::string> extra) {
		std::vector<std::string> argv{"/usr/bin/env", "valgrind", "--tool=callgrind",
					      "--callgrind-out-file=" + std::string(directory) + "/" + name};
		argv.insert(argv.end(), extra.begin(), extra.end());
		argv.emplace_back(program);
		return spawn(argv, null_fd(), null_fd());
	};

	remove_segment(); // so that Server's count includes creating the segment
	pid_t server = callgrind("server", SERVER_PATH, {"--dump-before=sleep"});
	std::string first_dump = std::string(directory) + "/server.1";
	std::optional<long long> server_total;
	for (auto deadline = Clock::now() + 60s; !(server_total = callgrind_total(first_dump));
	     std::this_thread::sleep_for(10ms))
		if (Clock::now() > deadline)
			fail("Server under callgrind did not reach its first sleep");
	kill(server, SIGKILL);
	reap(server, "Server under callgrind", -1);

	reap(callgrind("client", CLIENT_PATH, {}), "Client under callgrind", 0);
	reap(callgrind("plain", PLAIN_CLIENT_PATH, {}), "plain C client under callgrind", 0);
	reap(callgrind("true", TRUE_PATH, {}), "/bin/true under callgrind", 0);

	auto total = [&](const char *name) {
		std::string file = std::string(directory) + "/" + name;
		std::optional<long long> n = callgrind_total(file);
		if (!n)
			fail("no totals in " + file);
		return *n;
	};
	long long floor = total("true");
	auto row = [&](const char *what, long long n) {
		std::string over = (n >= floor ? "+" : "") + with_commas(n - floor);
		std::printf("  %-34s %12s  %11s over /bin/true\n", what, with_commas(n).c_str(),
			    over.c_str());
	};
	std::printf("  %-34s %12s\n", "/bin/true", with_commas(floor).c_str());
	row("plain C client, same system calls", total("plain"));
	row("Client", total("client"));
	row("Server, up to its first read", *server_total);
	std::printf("\n");
	std::filesystem::remove_all(directory);
}

void print_heading(const char *title)
{
	std::printf("%-36s %10s %10s %10s\n", title, "min", "median", "max");
}

void print_spread(const char *what, std::vector<double> seconds, double scale)
{
	std::sort(seconds.begin(), seconds.end());
	std::printf("  %-34s %10.3f %10.3f %10.3f\n", what, seconds.front() * scale,
		    seconds[seconds.size() / 2] * scale, seconds.back() * scale);
}

} // namespace

int main(int argc, char **argv)
try {
	int runs = argc > 1 ? std::atoi(argv[1]) : 200;
	int wait_seconds = argc > 2 ? std::atoi(argv[2]) : 60;
	if (runs < 1 || wait_seconds < 1)
		fail("usage: handoff_bench [RUNS [WAIT_SECONDS]]");

	std::string why = enter_private_ipc_namespace();
	if (!why.empty())
		fail(why + " (the benchmark never uses the machine's own segment)");

	std::printf("handoff benchmark, in a private IPC namespace\n\n");
	startup_instructions();

	// Client's runs read a filled segment, as in a hand-off; the mark each stores does not
	// change what the next one does.
	remove_segment();
	pid_t filler = start_waiting_server();
	kill(filler, SIGKILL);
	reap(filler, "Server", -1);
	std::vector<double> client, plain, floor;
	long client_rss = 0, plain_rss = 0, floor_rss = 0;
	for (int i = 0; i < runs; ++i) {
		Run c = run_once(CLIENT_PATH, 0), p = run_once(PLAIN_CLIENT_PATH, 0),
		    t = run_once(TRUE_PATH, 0);
		client.push_back(c.seconds);
		plain.push_back(p.seconds);
		floor.push_back(t.seconds);
		client_rss = std::max(client_rss, c.max_rss_kib);
		plain_rss = std::max(plain_rss, p.max_rss_kib);
		floor_rss = std::max(floor_rss, t.max_rss_kib);
	}
	print_heading(("wall time of " + std::to_string(runs) + " runs, ms").c_str());
	print_spread("/bin/true", floor, 1e3);
	print_spread("plain C client", plain, 1e3);
	print_spread("Client", client, 1e3);
	std::printf("\n");

	// The mark is stored at evenly spread moments of Server's one-second poll period.
	std::vector<double> latency;
	for (int i = 0; i < HANDOFFS; ++i) {
		pid_t server = start_waiting_server();
		std::this_thread::sleep_for(std::chrono::duration<double>((i + 0.5) / HANDOFFS));
		auto marked = Clock::now();
		store_byte(0, '*');
		reap(server, "Server", 1);
		latency.push_back(std::chrono::duration<double>(Clock::now() - marked).count());
	}
	print_heading(("latency of " + std::to_string(HANDOFFS) + " hand-offs, s").c_str());
	print_spread("mark stored to Server's exit", latency, 1);
	std::printf("\n");

	pid_t server = start_waiting_server();
	long long before = cpu_ns(server), slept = sleeps(server);
	std::this_thread::sleep_for(std::chrono::seconds(wait_seconds));
	long long used = cpu_ns(server) - before, wakes = sleeps(server) - slept;
	kill(server, SIGTERM);
	long server_rss = reap(server, "Server", -1).ru_maxrss;
	std::printf("Server waiting\n");
	std::printf("  %-34s %10.3f ms per minute (over %d s)\n", "CPU time",
		    static_cast<double>(used) / 1e6 * 60 / wait_seconds, wait_seconds);
	std::printf("  %-34s %10.1f per minute\n", "wake-ups",
		    static_cast<double>(wakes) * 60 / wait_seconds);
	std::printf("\npeak resident memory\n");
	std::printf("  %-34s %10ld KiB\n", "/bin/true", floor_rss);
	std::printf("  %-34s %10ld KiB\n", "plain C client", plain_rss);
	std::printf("  %-34s %10ld KiB\n", "Client", client_rss);
	std::printf("  %-34s %10ld KiB\n", "Server", server_rss);
	return 0;
} catch (const std::exception &e) {
	fail(e.what());
}
