// SPDX-License-Identifier: BSD-2-Clause
//
// The main job: one complete hand-off on this machine's own segment under key 5678. It starts Server, waits
// until Server has filled the segment and waits for the mark, runs Client, waits for Server to notice the
// mark, and shows the client's line and both exit statuses. It exits 0 only after a completed hand-off.
//
// What it guarantees, whoever starts it and however it is ended:
// - Every wait has a deadline on the monotonic clock (the ready limit; the end limit, for Client and from
//   the mark for Server): the program is then killed, and the job fails with a one-line reason on stderr,
//   as when either program fails or cannot be run, quoting up to 200 bytes of what Server said (kept to a
//   page), then "...". Stopped time counts for one pause at most (0.2 s to be ready, 0.5 s for an end).
// - Every signal whose default ends a process, but SIGKILL, 32 and 33 too, goes one way: the job kills the
//   programs and what they started, says so, and dies of the first such signal, without a core file (as PID 1
//   of a PID namespace, it exits with 128 + its number). One its caller ignores stays ignored (a real fault
//   comes anyway); one its caller blocks is taken all the same, but a blocked stop never stops it.
// - A subreaper, it reaps what the programs leave, in any process group or session, as each ends, and
//   kills the rest before it ends, never a child it had before it started anything; one it may not kill,
//   made another user's, it names in its last line, and does not exit 0. Killed outright, it takes the
//   programs with it (parent-death signal), but not what they started nor one made another user's.
// - The programs start with the caller's signal mask and ignored signals, but SIGPIPE at its default, and
//   with only stdin, stdout and stderr, closed where the caller closed them; Client's stdout is the job's.
// - Of /proc it reads only its own entries and its children's, once NSpid in /proc/self/status shows that
//   /proc is its PID namespace's; it fails at once otherwise, or where /proc lists no children.
//
// usage: handoff_job [--ready SECONDS] [--end SECONDS] SERVER CLIENT   (limits 20 and 3)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "segment.h"

#ifdef HANDOFF_COVERAGE // gcov's counts, written before the process ends or runs another
extern "C" void __gcov_dump() noexcept, __gcov_reset() noexcept; // NOLINT(bugprone-reserved-identifier)
#define RECORD_COVERAGE() (__gcov_dump(), __gcov_reset())
#else
#define RECORD_COVERAGE() (void)0
#endif
using namespace std::chrono;
using std::to_string;
constexpr std::size_t QUOTED = 200;
static int children_list = -1;     // the kernel's list of our children, once /proc is ours
static std::vector<pid_t> callers; // the children the job had before it started anything
// Reads a file of /proc whole: at `fd` from offset 0, where the kernel makes it anew, or opened at `path`.
static bool read_all(int fd, std::string &text, const std::string &path = "")
{
	char buffer[4096];
	ssize_t n = 0;
	if (!path.empty())
		fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	for (off_t at = 0; fd >= 0 && (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
		text.append(buffer, static_cast<std::size_t>(n));
	return fd >= 0 && n == 0 && (path.empty() || close(fd) == 0);
}

// Our children now, zombies too, but for the caller's: the programs and what of theirs we inherited.
static std::vector<pid_t> children()
{
	std::string list;
	std::vector<pid_t> found;
	read_all(children_list, list);
	for (char *at = &list[0], *end = at; long pid = std::strtol(at, &end, 10); at = end)
		if (std::find(callers.begin(), callers.end(), pid) == callers.end())
			found.push_back(static_cast<pid_t>(pid));
	return found;
}

struct Program {
	const char *name, *path;
	pid_t pid;  // once started
	int status; // once reaped, as a shell shows it: 128 and the signal's number for a signal
	int report; // the pipe through which a child that cannot run it says why
};

// Once the program has ended: why it could not be run, or its status then `then` unless it is `fine`.
static std::string ended(const Program &program, int fine, const std::string &then)
{
	int error = 0;
	if (read(program.report, &error, sizeof error) == sizeof error)
		return std::string("cannot run ") + program.path + ": " + std::strerror(error);
	if (program.status == fine)
		return "";
	return program.name + (" ended with status " + to_string(program.status)) + then;
}

int main(int argc, char **argv)
{
	// Each limit 1 to 86400 seconds in plain decimal digits: no sign, space or leading zero (octal).
	int limits[4] = {20, 3, 3, 5}, arg = 1; // of each phase
	for (char *end = nullptr; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
		int *limit = std::strcmp(argv[arg], "--ready") == 0 ? &limits[0]
			     : std::strcmp(argv[arg], "--end") == 0 ? &limits[1]
								    : nullptr;
		long n = std::strtol(argv[arg + 1], &end, 10);
		if (!limit || argv[arg + 1][0] < '1' || argv[arg + 1][0] > '9' || *end || n > 86400)
			break;
		*limit = static_cast<int>(n);
	}
	if (argc - arg != 2) {
		std::fputs("usage: handoff_job [--ready SECONDS] [--end SECONDS] SERVER CLIENT\n", stderr);
		std::exit(2);
	}
	limits[2] = limits[1];
	Program server = {"Server", argv[arg], 0, -1, -1}, client = {"Client", argv[arg + 1], 0, -1, -1};
	// Taken, 1 to 64 in a word as the kernel has them: SIGCHLD, to wake, and those the header lists.
	unsigned long long taken = ~0ULL, caller_mask = 0;
	for (int signo = 1; signo <= 64; ++signo) {
		unsigned long action[4] = {}; // the kernel's struct sigaction, its handler first
		syscall(SYS_rt_sigaction, signo, nullptr, action, 8);
		bool ignored = action[0] == reinterpret_cast<unsigned long>(SIG_IGN);
		for (int kept : {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGURG, SIGWINCH})
			ignored = ignored || signo == kept;
		taken &= ignored && signo != SIGCHLD ? ~(1ULL << (signo - 1)) : ~0ULL;
	}
	syscall(SYS_rt_sigprocmask, SIG_BLOCK, &taken, &caller_mask, 8);
	bool ignores_sigchld = std::signal(SIGCHLD, SIG_DFL) == SIG_IGN; // or the kernel reaps for us
	enum Phase : unsigned char { READY, CLIENT_END, SERVER_END, CLEAN_UP } phase = READY; // one way out
	std::string reason, left, needs = "; /proc tells when Server is waiting";
	auto fail = [&](const std::string &why) { reason = why, phase = CLEAN_UP; };
	auto because = [](const std::string &what) { return what + ": " + std::strerror(errno); };
	// Starts it: stdout `out` (the job's if -1), nothing past stderr, the caller's signals but SIGPIPE.
	auto start = [&](Program &program, int out) {
		int ends[2];
		pid_t parent = getpid();
		program.pid = pipe2(ends, O_CLOEXEC) == 0 ? (std::fflush(stdout), fork()) : -1;
		if (program.pid == 0) {
			std::signal(SIGPIPE, SIG_DFL);
			std::signal(SIGCHLD, ignores_sigchld ? SIG_IGN : SIG_DFL);
			syscall(SYS_rt_sigprocmask, SIG_SETMASK, &caller_mask, nullptr, 8);
			// Linux before 5.11 has no CLOSE_RANGE_CLOEXEC; then each is marked on its own.
			if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
				for (int fd = 3; fd < sysconf(_SC_OPEN_MAX); ++fd)
					fcntl(fd, F_SETFD, FD_CLOEXEC);
			char *args[] = {const_cast<char *>(program.path), nullptr};
			// The job may already be gone, before the death signal was set.
			if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent &&
			    (out < 0 || dup2(out, 1) >= 0))
				RECORD_COVERAGE(), execv(program.path, args);
			(void)!write(ends[1], &errno, sizeof errno);
			RECORD_COVERAGE(), _exit(127);
		}
		if (program.pid < 0)
			return fail(because(std::string("cannot start ") + program.path));
		close(ends[1]);
		program.report = ends[0];
	};
	// True while Server waits for the mark: it fills the segment once attached and sleeps only between
	// reads of the mark, so a sleep once its maps show the segment (SYSV, the key in hex) means the fill
	// is done; where they are root's alone, the segment's last attacher being Server. Cheapest first.
	auto waiting = [&]() {
		shmid_ds segment = {}; // none attached while there is no segment
		shmctl(shmget(SEGMENT_KEY, 0, 0), IPC_STAT, &segment);
		std::string maps, stat, proc = "/proc/" + to_string(server.pid); // state after name, ") " too
		if (segment.shm_nattch == 0 || !read_all(-1, stat, proc + "/stat") ||
		    stat.rfind(") ") == std::string::npos || stat[stat.rfind(") ") + 2] != 'S')
			return false;
		char mapping[16];
		std::snprintf(mapping, sizeof mapping, "SYSV%08x", static_cast<unsigned>(SEGMENT_KEY));
		bool readable = read_all(-1, maps, proc + "/maps"),
		     attached = maps.find(mapping) != std::string::npos;
		if (!readable && errno == EACCES)
			attached = segment.shm_lpid == server.pid;
		else if (!readable && !attached)
			fail(because("cannot read /proc/PID/maps"));
		return attached;
	};
	// /proc/PID means our child only in our PID namespace's /proc: NSpid then lists one PID, ours.
	std::string status, pid = to_string(getpid());
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		fail(because("PR_SET_CHILD_SUBREAPER"));
	else if (!read_all(-1, status, "/proc/self/status"))
		fail(because("cannot read /proc/self/status") + needs);
	else if (status.find("\nNSpid:\t" + pid + "\n") == std::string::npos)
		fail("/proc is another PID namespace's" + needs);
	else
		children_list = open(("/proc/self/task/" + pid + "/children").c_str(), O_RDONLY | O_CLOEXEC);
	if (phase != CLEAN_UP && children_list < 0)
		fail(because("cannot read /proc/self/task/PID/children") + needs);
	callers = children();
	// Server's words go to a page of memory that cannot grow, above stderr, where dup2 makes it stdout.
	int memory = memfd_create("Server stdout", MFD_CLOEXEC | MFD_ALLOW_SEALING);
	int words = memory < 0 ? -1 : fcntl(memory, F_DUPFD_CLOEXEC, 3);
	if (phase != CLEAN_UP && words < 0)
		fail(because("memfd_create"));
	close(memory);
	(void)!ftruncate(words, 4096); // neither fails on a new memory file
	fcntl(words, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK);
	// At most five looks a second at a Server not yet waiting; SIGCHLD ends the other waits.
	milliseconds pauses[] = {milliseconds(200), milliseconds(500), milliseconds(500), seconds(limits[3])};
	const char *late[][2] = {{"Server was not waiting for the mark within ", " s; killed it"},
				 {"Client did not end within ", " s; killed it and Server"},
				 {"Server did not end within ", " s of the mark; killed it"}};
	int dying = 0, last_look = 0;
	nanoseconds counted{};
	for (auto last = steady_clock::now();;) {
		// As in tini, each round one wait for a signal, counting at most its pause (time stopped is
		// left out but that); one reaping pass, which reaps a child once, after the job's last look
		// at it, so that its PID means no other process; then the phase's condition and deadline.
		nanoseconds deadline = seconds(limits[phase]);
		bool at_once = !server.pid || last_look; // to start Server, or to end before it
		nanoseconds pause =
			std::min<nanoseconds>(at_once ? milliseconds(0) : pauses[phase], deadline - counted);
		timespec timeout = {time_t(pause.count() / 1000000000), long(pause.count() % 1000000000)};
		int signo = static_cast<int>(syscall(SYS_rt_sigtimedwait, &taken, nullptr, &timeout, 8));
		auto now = steady_clock::now();
		counted += std::min(now - last, pause);
		last = now;
		Phase was = phase;
		if (signo > 0 && signo != SIGCHLD && !dying)
			phase = CLEAN_UP, dying = signo;
		siginfo_t info = {};
		waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT); // cheap, no reaping: si_pid 0 if none
		for (pid_t child : info.si_pid ? children() : std::vector<pid_t>()) {
			int w = 0, ended = waitpid(child, &w, WNOHANG) == child;
			for (Program *program : {&server, &client})
				if (ended && program->pid == child)
					program->status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
		}
		if (phase == READY && !server.pid) {
			start(server, words);
		} else if (phase == READY && server.status >= 0) {
			std::string said; // up to Server's offset, which is ours too, and on one line
			read_all(words, said);
			said.resize(std::min<std::size_t>(lseek(words, 0, SEEK_CUR), QUOTED + 1));
			std::replace(said.begin(), said.end(), '\n', ' ');
			said.size() > QUOTED ? said.replace(QUOTED, 1, "...")
					     : said.erase(said.find_last_not_of(' ') + 1);
			fail(ended(server, -1,
				   " before it was waiting" + (said.empty() ? "" : ", saying: " + said)));
		} else if (phase == READY && waiting()) {
			phase = CLIENT_END;
			start(client, -1);
		} else if (phase == CLIENT_END && client.status >= 0) {
			fail(ended(client, 0, " and stored no mark; killed Server"));
			if (reason.empty())
				phase = (std::puts("Client exit status: 0"), std::fflush(stdout), SERVER_END);
		} else if (phase == SERVER_END && server.status >= 0) {
			std::printf("Server exit status: %d (1 after a completed hand-off)\n", server.status);
			fail(ended(server, 1, ", not 1"));
			if (reason.empty() && (std::fflush(stdout) != 0 || std::ferror(stdout)))
				fail("cannot write the exit statuses");
		} else if (phase != CLEAN_UP && counted >= deadline) {
			fail(late[phase][0] + to_string(limits[phase]) + late[phase][1]);
		}
		counted = phase == was ? counted : nanoseconds::zero();
		if (phase != CLEAN_UP)
			continue;
		// Clean-up: kill all but the named till a look after the last kill sees no child nor signal.
		bool killed = false, overdue = counted >= seconds(limits[CLEAN_UP]);
		for (pid_t child : children()) {
			std::string named = "PID " + to_string(child) + " (";
			if (left.find(named) == std::string::npos && !overdue && kill(child, SIGKILL) == 0)
				killed = true;
			else if (left.find(named) == std::string::npos)
				left += (left.empty() ? "left running " : ", ") + named +
					(overdue ? "not ended" : std::strerror(errno)) + ")";
		}
		if (!killed && (overdue || (last_look && signo <= 0)))
			break;
		last_look = !killed;
	}
	std::fflush(stdout);
	if (!dying) {
		reason += reason.empty() || left.empty() ? left : "; " + left;
		if (!reason.empty())
			std::fprintf(stderr, "handoff: %s\n", reason.c_str());
		std::exit(reason.empty() ? 0 : 1);
	}
	// As bash's kill -l names it: SIGIO; SIGRTMIN+n to mid-range, SIGRTMAX-n above; 32, 33 by number.
	int up = dying - SIGRTMIN, down = SIGRTMAX - dying;
	std::string name = dying < 32 ? std::string("SIG") + (dying == SIGIO ? "IO" : sigabbrev_np(dying))
			   : dying < SIGRTMIN ? "signal " + to_string(dying)
			   : up <= down       ? "SIGRTMIN" + (up ? "+" + to_string(up) : "")
					      : "SIGRTMAX" + (down ? "-" + to_string(down) : "");
	std::fprintf(stderr, "handoff: %s received; %s\n", name.c_str(),
		     left.empty() ? "nothing left running" : left.c_str());
	// No core file, which would help no one; and only that signal unblocked, that no other ends it.
	rlimit none = {};
	setrlimit(RLIMIT_CORE, &none);
	unsigned long action[4] = {}; // SIG_DFL
	syscall(SYS_rt_sigaction, dying, action, nullptr, 8);
	RECORD_COVERAGE(), kill(getpid(), dying); // not raise(), which refuses 32 and 33
	syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &(taken = 1ULL << (dying - 1)), nullptr, 8);
	RECORD_COVERAGE(), std::_Exit(128 + dying);
}
