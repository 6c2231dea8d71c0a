// SPDX-License-Identifier: BSD-2-Clause
//
// The main job: one complete hand-off on this machine's own segment under key 5678. It
// starts Server, waits until Server has filled the segment and waits for the mark, runs
// Client, waits for Server to notice the mark, and shows the client's line and both exit
// statuses. It exits 0 only after a completed hand-off.
//
// What it guarantees, whoever starts it and however it is ended:
// - Every wait has a deadline on the monotonic clock (the ready limit; the end limit, for
//   Client and from the mark for Server): the program is then killed, and the job fails
//   with a one-line reason on stderr, as when either program fails or cannot be run. What
//   Server says is kept to a page and quoted up to 200 bytes, then "...". Time stopped
//   (Ctrl-Z, `fg`) counts for at most one pause (0.2 s for Server to be ready, 0.5 s for
//   an end).
// - Every signal whose default ends a process, but SIGKILL, 32 and 33 too, goes one way:
//   the job kills the programs and what they started, says so, and dies of the first such
//   signal, without a core file (as PID 1 of a PID namespace, it exits with 128 + its
//   number). One its caller ignores (nohup) stays ignored; one its caller blocks is taken
//   all the same, but a blocked stop never stops it.
// - As a subreaper it reaps what the programs leave, in any process group or session, as
//   each ends, and kills the rest before it ends; a child it had before it started
//   anything (`sh -c 'sleep 9 & exec handoff_job ...'`) is never signalled nor reaped. A
//   leftover that made itself another user's, which it may not kill, it names in its last
//   line, and does not exit 0. Killed outright (SIGKILL), it takes the programs with it by
//   their parent-death signal, but neither what they started nor a program that made
//   itself another user's: no parent-death signal survives a change of credentials.
// - The programs start with the caller's signal mask and ignored signals, but SIGPIPE at
//   its default, and with only stdin, stdout and stderr, closed where the caller closed
//   them: Client's stdout is the job's, Server's the job's page.
// - Of /proc it reads only its own entries and its children's, once NSpid in
//   /proc/self/status shows that /proc is its PID namespace's; it fails at once otherwise,
//   or where /proc lists no children.
// The segment outlives the job as it outlives every hand-off: handoff(7) says how long.
//
// One loop, as in tini: each round one wait for the signals it takes, one reaping pass,
// then the phase's condition and deadline. A child is reaped once, after the job's last
// look at it, so that its PID can mean no other process.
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

#ifdef HANDOFF_COVERAGE                  // gcov's counts, written before the process ends or runs another
extern "C" void __gcov_dump() noexcept;  // NOLINT(bugprone-reserved-identifier)
extern "C" void __gcov_reset() noexcept; // NOLINT(bugprone-reserved-identifier)
#define RECORD_COVERAGE() (__gcov_dump(), __gcov_reset())
#else
#define RECORD_COVERAGE() (void)0
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::to_string;
using std::chrono::milliseconds;

// At most five looks a second at a Server not yet waiting; SIGCHLD ends the other waits.
constexpr milliseconds READY_PAUSE(200), END_PAUSE(500);
constexpr std::size_t QUOTED = 200;

// Signals 1 to 64 in one word, as the kernel takes them: the C library's calls leave out 32
// and 33, which it keeps for threads, and the job has one thread.
using Signals = unsigned long long;
int children_list = -1;     // the kernel's list of our children, once /proc is ours
std::vector<pid_t> callers; // the children the job had before it started anything

// Reads an open file of /proc whole, as the kernel makes it anew from offset 0, so that a
// file read each round is opened once.
bool read_all(int fd, std::string &text)
{
	char buffer[4096];
	ssize_t n = 0;
	for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
		text.append(buffer, static_cast<std::size_t>(n));
	return n == 0;
}

bool read_file(const std::string &path, std::string &text)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	return fd >= 0 && read_all(fd, text) && close(fd) == 0;
}

// Our children now, zombies too, but for the caller's: the programs and what of theirs we
// inherited.
std::vector<pid_t> children()
{
	std::string list;
	std::vector<pid_t> found;
	read_all(children_list, list);
	char *end = nullptr;
	for (const char *at = list.c_str(); long pid = std::strtol(at, &end, 10); at = end)
		if (std::find(callers.begin(), callers.end(), pid) == callers.end())
			found.push_back(static_cast<pid_t>(pid));
	return found;
}

// True while Server waits for the mark. It fills the segment straight after attaching it
// and sleeps only between its reads of the mark, so once its maps show the segment (SYSV
// and the key in hex) a sleep means the fill is done. Where its maps are root's alone (a
// Server file that the job's user may run but not read), the segment naming Server as its
// last attacher tells instead. The cheapest looks come first: while the segment is not
// attached at all, or Server is not asleep, it is not waiting. `error` says why it cannot
// tell.
bool waiting(pid_t server, int stat_file, std::string &error)
{
	shmid_ds segment = {}; // none attached while there is no segment
	shmctl(shmget(SEGMENT_KEY, 0, 0), IPC_STAT, &segment);
	std::string maps, stat;
	if (segment.shm_nattch == 0 || !read_all(stat_file, stat))
		return false;
	// The state follows the name, which is in parentheses and may itself hold ") ".
	std::size_t name_end = stat.rfind(") ");
	if (name_end == std::string::npos || stat[name_end + 2] != 'S')
		return false;
	char mapping[16];
	std::snprintf(mapping, sizeof mapping, "SYSV%08x", static_cast<unsigned>(SEGMENT_KEY));
	bool readable = read_file("/proc/" + to_string(server) + "/maps", maps),
	     attached = maps.find(mapping) != std::string::npos;
	if (!readable && errno == EACCES) {
		attached = segment.shm_lpid == server;
	} else if (!readable) {
		error = std::string("cannot read /proc/PID/maps: ") + std::strerror(errno);
	}
	return attached;
}

struct Program {
	const char *name, *path;
	pid_t pid;  // once started
	int status; // once reaped, as a shell shows it: 128 and the signal's number for a signal
	int report; // the pipe through which a child that cannot run it says why
	int stat;   // its /proc/PID/stat, open
};

// Starts the program with stdout on `out` (the job's own when -1), no other descriptor past
// stderr, the caller's signal state but SIGPIPE at its default, and a parent-death signal.
bool start(Program &program, int out, Signals caller_mask, bool ignores_sigchld)
{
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
		char *argv[] = {const_cast<char *>(program.path), nullptr};
		// The job may already be gone, before the death signal was set.
		if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent &&
		    (out < 0 || dup2(out, 1) >= 0))
			RECORD_COVERAGE(), execv(program.path, argv);
		int error = errno;
		(void)!write(ends[1], &error, sizeof error);
		RECORD_COVERAGE(), _exit(127);
	}
	if (program.pid < 0)
		return false;
	close(ends[1]);
	program.report = ends[0];
	program.stat = open(("/proc/" + to_string(program.pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
	return true;
}

// Once the program has ended, why it could not be run, or its status followed by `then`
// unless that is `fine`, "" then.
std::string ended(const Program &program, int fine, const std::string &then)
{
	int error = 0;
	if (read(program.report, &error, sizeof error) == sizeof error)
		return std::string("cannot run ") + program.path + ": " + std::strerror(error);
	return program.status == fine
		       ? ""
		       : std::string(program.name) + " ended with status " + to_string(program.status) + then;
}

} // namespace

int main(int argc, char **argv)
{
	// Each limit a whole number of seconds, 1 to 86400, in plain decimal digits: no sign,
	// no space, no leading zero (it could be read as octal).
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
	Program server = {"Server", argv[arg], 0, -1, -1, -1},
		client = {"Client", argv[arg + 1], 0, -1, -1, -1};

	// Every signal whose default ends a process, but SIGKILL and those its caller ignores,
	// waits blocked until the job takes it (a real fault of the job is delivered all the
	// same), and SIGCHLD, which wakes it; the stop signals stay at their defaults.
	Signals taken = ~0ULL, caller_mask = 0;
	for (int signo = 1; signo <= 64; ++signo) {
		unsigned long action[4] = {}; // the kernel's struct sigaction, its handler first
		syscall(SYS_rt_sigaction, signo, nullptr, action, 8);
		bool ignored = action[0] == reinterpret_cast<unsigned long>(SIG_IGN);
		for (int kept : {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGURG, SIGWINCH})
			ignored = ignored || signo == kept;
		taken &= ignored && signo != SIGCHLD ? ~(1ULL << (signo - 1)) : ~0ULL;
	}
	syscall(SYS_rt_sigprocmask, SIG_BLOCK, &taken, &caller_mask, 8);
	// An ignored SIGCHLD would have the kernel reap the job's children on its own.
	bool ignores_sigchld = std::signal(SIGCHLD, SIG_DFL) == SIG_IGN;

	// One way out: a reason or a signal ends the phase it came in, and clean-up follows.
	enum Phase { READY, CLIENT_END, SERVER_END, CLEAN_UP } phase = READY;
	std::string reason, left, proc_error, needs = "; /proc tells when Server is waiting";
	auto fail = [&](const std::string &why) { // at most once: clean-up follows
		reason = why;
		phase = CLEAN_UP;
	};
	auto because = [](const std::string &what) { return what + ": " + std::strerror(errno); };
	auto launch = [&](Program &program, int out) {
		if (!start(program, out, caller_mask, ignores_sigchld))
			fail(because(std::string("cannot start ") + program.path));
	};
	// /proc/PID must mean our child: a /proc of another PID namespace shows other processes,
	// even where our own PID is the same there. Its NSpid line lists our PID in each
	// namespace from /proc's own down to ours: one field, ours, when it is ours.
	std::string status, pid = to_string(getpid());
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		fail(because("PR_SET_CHILD_SUBREAPER"));
	else if (!read_file("/proc/self/status", status))
		fail(because("cannot read /proc/self/status") + needs);
	else if (status.find("\nNSpid:\t" + pid + "\n") == std::string::npos)
		fail("/proc is another PID namespace's" + needs);
	else if ((children_list =
			  open(("/proc/self/task/" + pid + "/children").c_str(), O_RDONLY | O_CLOEXEC)) < 0)
		fail(because("cannot read /proc/self/task/PID/children") + needs);
	callers = children();
	// Server's words go to a page of memory that cannot grow, above stderr as every
	// descriptor of the job's own, so that the programs' are the caller's.
	int memory = memfd_create("Server stdout", MFD_CLOEXEC | MFD_ALLOW_SEALING);
	int words = memory < 0 ? -1 : fcntl(memory, F_DUPFD_CLOEXEC, 3);
	if (phase != CLEAN_UP && words < 0)
		fail(because("memfd_create"));
	close(memory);
	(void)!ftruncate(words, 4096); // neither fails on a new memory file
	fcntl(words, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK);

	const milliseconds pauses[] = {READY_PAUSE, END_PAUSE, END_PAUSE, milliseconds(limits[3] * 1000)};
	const char *late[][2] = {{"Server was not waiting for the mark within ", " s; killed it"},
				 {"Client did not end within ", " s; killed it and Server"},
				 {"Server did not end within ", " s of the mark; killed it"}};
	std::vector<pid_t> unkillable;
	bool last_look = false;
	int dying = 0;
	Clock::duration counted{};
	for (Clock::time_point last = Clock::now();;) {
		// The round: one wait for a signal, which counts at most its pause, so that time
		// spent stopped is left out but for that pause; then one reaping pass.
		Clock::duration deadline = std::chrono::seconds(limits[phase]);
		bool at_once = (phase == READY && !server.pid) || last_look;
		Clock::duration pause = std::min<Clock::duration>(at_once ? milliseconds(0) : pauses[phase],
								  deadline - counted);
		long long ns = std::chrono::nanoseconds(pause).count();
		timespec timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
		int signo = static_cast<int>(syscall(SYS_rt_sigtimedwait, &taken, nullptr, &timeout, 8));
		Clock::time_point now = Clock::now();
		counted += std::min(now - last, pause);
		last = now;
		Phase was = phase;
		if (signo > 0 && signo != SIGCHLD && !dying)
			phase = CLEAN_UP, dying = signo;
		// A look without reaping first, so that a round in which nothing ended costs little.
		siginfo_t info = {};
		bool any = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid;
		for (pid_t child : any ? children() : std::vector<pid_t>()) {
			int wait = 0, ended = waitpid(child, &wait, WNOHANG) == child;
			for (Program *program : {&server, &client})
				if (ended && program->pid == child)
					program->status =
						WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
		}

		if (phase == READY && !server.pid) {
			launch(server, words);
		} else if (phase == READY && server.status >= 0) {
			char quoted[QUOTED + 1];
			off_t written = lseek(words, 0, SEEK_CUR); // Server's offset, and so ours
			ssize_t n = written > 0
					    ? pread(words, quoted, std::min<off_t>(written, sizeof quoted), 0)
					    : 0;
			std::string said(quoted, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
			std::replace(said.begin(), said.end(), '\n', ' '); // the reason is one line
			said = said.size() > QUOTED ? said.substr(0, QUOTED) + "..."
						    : said.erase(said.find_last_not_of(' ') + 1);
			fail(ended(server, -1,
				   " before it was waiting" + (said.empty() ? "" : ", saying: " + said)));
		} else if (phase == READY && waiting(server.pid, server.stat, proc_error)) {
			phase = CLIENT_END;
			launch(client, -1);
		} else if (phase == READY && !proc_error.empty()) {
			fail(proc_error);
		} else if (phase == CLIENT_END && client.status >= 0) {
			std::string why = ended(client, 0, " and stored no mark; killed Server");
			if (!why.empty())
				fail(why);
			else
				phase = (std::puts("Client exit status: 0"), std::fflush(stdout), SERVER_END);
		} else if (phase == SERVER_END && server.status >= 0) {
			std::printf("Server exit status: %d (1 after a completed hand-off)\n", server.status);
			std::string why = ended(server, 1, ", not 1");
			if (!why.empty() || std::fflush(stdout) != 0 || std::ferror(stdout))
				fail(why.empty() ? "cannot write the exit statuses" : why);
			phase = CLEAN_UP;
		} else if (phase != CLEAN_UP && counted >= deadline) {
			fail(late[phase][0] + to_string(limits[phase]) + late[phase][1]);
		}
		counted = phase == was ? counted : Clock::duration::zero();
		if (phase != CLEAN_UP)
			continue;

		// Clean-up: kill what is left, until a last look after the last kill finds neither a
		// child that may be killed nor a signal, or its deadline passes.
		bool killed = false, overdue = counted >= std::chrono::seconds(limits[CLEAN_UP]);
		for (pid_t child : children()) {
			if (std::find(unkillable.begin(), unkillable.end(), child) != unkillable.end())
				continue;
			if (!overdue && kill(child, SIGKILL) == 0) {
				killed = true;
				continue;
			}
			left += (left.empty() ? "left running PID " : ", PID ") + to_string(child) + " (" +
				(overdue ? "not ended" : std::strerror(errno)) + ")";
			unkillable.push_back(child);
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
	// Named as bash's kill -l names it: not POLL, the C library's name for SIGIO, and the
	// real-time signals from SIGRTMIN up to the middle of their range, from SIGRTMAX down
	// above it; 32 and 33 it does not name.
	int up = dying - SIGRTMIN, down = SIGRTMAX - dying;
	char name[32];
	if (dying < 32)
		std::snprintf(name, sizeof name, "SIG%s", dying == SIGIO ? "IO" : sigabbrev_np(dying));
	else if (dying < SIGRTMIN)
		std::snprintf(name, sizeof name, "signal %d", dying);
	else
		std::snprintf(name, sizeof name, "SIGRTM%s%+d", up <= down ? "IN" : "AX",
			      up <= down ? up : -down);
	name[up == 0 || down == 0 ? 8 : sizeof name - 1] = '\0'; // SIGRTMIN and SIGRTMAX, not +0
	std::fprintf(stderr, "handoff: %s received; %s\n", name,
		     left.empty() ? "nothing left running" : left.c_str());
	std::fflush(stderr);
	// A core file of the job would help no one. Only that signal is unblocked, so that
	// another pending one cannot end it instead.
	rlimit none = {};
	setrlimit(RLIMIT_CORE, &none);
	unsigned long action[4] = {}; // SIG_DFL
	syscall(SYS_rt_sigaction, dying, action, nullptr, 8);
	Signals only = 1ULL << (dying - 1);
	RECORD_COVERAGE(), kill(getpid(), dying); // not raise(), which refuses 32 and 33
	syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &only, nullptr, 8);
	RECORD_COVERAGE(), std::_Exit(128 + dying);
}
