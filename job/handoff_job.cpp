// SPDX-License-Identifier: BSD-2-Clause
//
// The main job: one complete hand-off on this machine's own segment under key 5678. It
// starts Server, waits until Server has filled the segment and waits for the mark, runs
// Client, waits for Server to notice the mark, and shows the client's line and both exit
// statuses. It exits 0 only after a true hand-off.
//
// What it guarantees, whoever starts it and however it is ended:
// - Every wait ends at a deadline on the monotonic clock: a Server that is not waiting
//   within the ready limit, a Client that has not ended within the end limit, or a Server
//   that has not ended within the end limit of a delivered mark, is killed, and the job
//   fails with a one-line reason on stderr, as it does when either program fails or cannot
//   be run. Time spent stopped (Ctrl-Z, then `fg`) does not count: on SIGCONT the wait in
//   progress starts its limit again.
// - Every signal that would end the job, but for SIGKILL and the signals of a fault in
//   the job itself, goes one way: it kills what the programs started and the programs, says
//   so, and then dies of that same signal, without a core file, so that its caller sees how
//   it ended. A signal that its caller ignores (nohup, say) stays ignored. Killed outright,
//   it still takes the programs with it (a parent-death signal).
// - Nothing the programs started outlives it: as a subreaper it inherits whatever they
//   leave running, and kills that too, after a true hand-off as well. It touches nothing
//   else: a child it had before it started anything (`sh -c 'sleep 9 & exec handoff_job
//   ...'`) is never signalled nor reaped. (Should that child end meanwhile, what it leaves
//   running comes to the job as to any subreaper, and is killed with the rest.)
// - The programs start as its caller would start them: with the caller's signal mask and
//   ignored signals, but SIGPIPE at its default, and with only stdin, stdout and stderr.
// - It never reads another process's /proc entries: it trusts /proc only once NSpid in
//   /proc/self/status shows that /proc is its own PID namespace's, and fails at once
//   otherwise.
// The segment outlives the job as it outlives every hand-off: handoff(7) says how long.
//
// It is the parent of both programs and reaps each child exactly once, only after its
// last look at that process: until then the child is at least a zombie, whose PID the
// kernel cannot give to another process, so /proc/PID and kill(PID) can only ever mean our
// child. It asks whether a child has ended with waitid(WNOWAIT), which leaves the child
// unreaped. One sigtimedwait serves every wait, as in tini: the ending signals, SIGCHLD
// (so that a program's end is seen when it happens) and SIGCONT are blocked and taken
// there. SIGCHLD is at its default, since an ignored SIGCHLD has the kernel reap children
// on its own.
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

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "segment.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *USAGE = "usage: handoff_job [--ready SECONDS] [--end SECONDS] SERVER CLIENT\n";
// Every signal whose default would end the job, but for SIGKILL and those of a fault in
// the job itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT); the
// real-time signals come on top.
constexpr int ENDING_SIGNALS[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
				  SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
constexpr auto POLL = std::chrono::milliseconds(5);

sigset_t taken;              // blocked, and taken by sigtimedwait alone
sigset_t caller_mask;        // the signal mask the job was started with
bool caller_ignores_sigchld; // and whether SIGCHLD was ignored
std::vector<pid_t> not_ours; // the children the job had before it started anything
pid_t server = -1;           // the programs while unreaped, -1 otherwise
pid_t client = -1;
int server_out = -1;   // a memfd with what Server printed
bool own_proc = false; // whether /proc is known to be this PID namespace's

// Reads what is left of the file descriptor into `text`; false on a read error, with
// errno set.
bool read_rest(int fd, std::string &text)
{
	text.clear();
	char buffer[4096];
	ssize_t n = 0;
	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	return n == 0;
}

// Reads a small file whole, as /proc gives it; false when it cannot, with errno set.
bool read_file(const std::string &path, std::string &text)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool read = read_rest(fd, text);
	int error = errno;
	close(fd);
	errno = error;
	return read;
}

// The fields of /proc/PID/stat after the command name, which is in parentheses and may
// itself hold ") ", so they follow the last ")": the state, then the parent's PID. "" when
// the process has gone.
std::string stat_fields(const std::string &pid)
{
	std::string stat;
	if (!read_file("/proc/" + pid + "/stat", stat))
		return "";
	std::size_t close = stat.rfind(") ");
	return close == std::string::npos ? "" : stat.substr(close + 2);
}

// Our children now, but for those that were not ours: the programs, and whatever of
// theirs the job has inherited as subreaper. None can be reaped but by us, so none of
// these PIDs can name another process meanwhile. None are known without our own /proc,
// and none exist before it is known.
std::vector<pid_t> children()
{
	std::vector<pid_t> found;
	DIR *proc = own_proc ? opendir("/proc") : nullptr;
	for (dirent *entry = proc ? readdir(proc) : nullptr; entry; entry = readdir(proc)) {
		char *end = nullptr;
		long pid = std::strtol(entry->d_name, &end, 10);
		std::string fields = pid > 0 && *end == '\0' ? stat_fields(entry->d_name) : "";
		if (fields.size() < 3 || std::strtol(fields.c_str() + 2, nullptr, 10) != getpid())
			continue;
		bool mine = true;
		for (pid_t other : not_ours)
			mine = mine && other != pid;
		if (mine)
			found.push_back(static_cast<pid_t>(pid));
	}
	if (proc)
		closedir(proc);
	return found;
}

// Kills and reaps every child of ours: the programs, and what they left running. That
// becomes the job's as its parent dies, before the job can reap the parent, so the next
// look after each reaping finds it.
void kill_all()
{
	for (std::vector<pid_t> found = children(); !found.empty(); found = children())
		for (pid_t pid : found) {
			kill(pid, SIGKILL);
			while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
				;
		}
	server = client = -1;
}

// Kills what the programs started and the programs, says why, and dies of the signal
// that ended the job. (A signal sent to the job's process group may have ended Server
// already.) A core file of the job would help no one. Only that signal is unblocked: with
// another pending, the job would die of that one instead.
[[noreturn]] void die_of(int signo)
{
	std::fflush(stdout);
	kill_all();
	// The C library names no real-time signal; they are named as bash's kill -l does: from
	// SIGRTMIN up to the middle of their range, from SIGRTMAX down above it.
	const char *name = sigabbrev_np(signo);
	int above_min = signo - SIGRTMIN;
	int below_max = SIGRTMAX - signo;
	std::string realtime = above_min <= (SIGRTMAX - SIGRTMIN) / 2
				       ? (above_min == 0 ? "RTMIN" : "RTMIN+" + std::to_string(above_min))
				       : (below_max == 0 ? "RTMAX" : "RTMAX-" + std::to_string(below_max));
	std::fprintf(stderr, "handoff: SIG%s received; nothing left running\n",
		     name ? name : realtime.c_str());
	std::fflush(stderr);
	rlimit none = {};
	setrlimit(RLIMIT_CORE, &none);
	std::signal(signo, SIG_DFL);
	sigset_t only;
	sigemptyset(&only);
	sigaddset(&only, signo);
	raise(signo);
	sigprocmask(SIG_UNBLOCK, &only, nullptr);
	std::_Exit(128 + signo);
}

// Takes the signals that have come in, waiting at most `wait` for one: dies of one that
// ends the job, and tells whether the job was continued after a stop. SIGCHLD only wakes
// it.
bool take_signal(Clock::duration wait)
{
	auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
	auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds);
	timespec timeout = {static_cast<time_t>(seconds.count()), static_cast<long>(rest.count())};
	bool continued = false;
	for (;;) {
		// A stop of the job interrupts the wait (EINTR); SIGCONT is pending by then.
		int signo = sigtimedwait(&taken, nullptr, &timeout);
		if (signo < 0 && errno != EINTR)
			return continued;
		if (signo == SIGCONT)
			continued = true;
		else if (signo > 0 && signo != SIGCHLD)
			die_of(signo);
		timeout = {0, 0}; // and then whatever else came with it
	}
}

// Waits for a signal, at most `at_most`, and tells whether the deadline has passed. Time
// spent stopped does not count: once the job is continued, the deadline is `limit` from
// then. The clock is read before a last look for SIGCONT, so that a stop that lands after
// the wait has timed out, before the deadline is checked, counts as one too.
bool past(Clock::time_point &deadline, Clock::duration limit, Clock::duration at_most)
{
	Clock::duration left = std::max(deadline - Clock::now(), Clock::duration::zero());
	bool continued = take_signal(std::min(left, at_most));
	Clock::time_point now = Clock::now();
	continued = take_signal(Clock::duration::zero()) || continued;
	if (continued)
		deadline = Clock::now() + limit;
	return !continued && now >= deadline;
}

// Kills what the programs started and the programs, and fails with the reason given; a
// signal that came in first ends the job instead.
[[noreturn]] void fail(const std::string &reason)
{
	take_signal(Clock::duration::zero());
	std::fflush(stdout);
	kill_all();
	std::fprintf(stderr, "handoff: %s\n", reason.c_str());
	std::exit(1);
}

// True once the child has ended, without reaping it. A signal that came in meanwhile
// counts first: a signal sent to the job's process group also reaches the child, so when
// the child has died of it, the job's own has been sent already.
bool ended(pid_t pid)
{
	siginfo_t info = {}; // si_pid stays 0 while the child runs
	if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
		fail(std::string("waitid: ") + std::strerror(errno));
	if (info.si_pid == 0)
		return false;
	take_signal(Clock::duration::zero());
	return true;
}

// True once the child has ended, false if it has not within `limit` seconds, not counting
// time the job spent stopped. Its end wakes the wait (SIGCHLD).
bool ends_within(pid_t pid, int limit)
{
	for (auto deadline = Clock::now() + std::chrono::seconds(limit); !ended(pid);)
		if (past(deadline, std::chrono::seconds(limit), Clock::duration::max()))
			return false;
	return true;
}

// Reaps an ended child and returns its status as a shell shows it: the exit status, or
// 128 and the signal's number.
int reap(pid_t &pid)
{
	int status = 0;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			fail(std::string("waitpid: ") + std::strerror(errno));
	pid = -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts the program with stdout on `out` (the job's own when -1) and no other file
// descriptor past stderr, the signal state that the job's caller gave it, but SIGPIPE at
// its default, as the programs' pages expect, and a parent-death signal, so that it dies
// with the job however the job ends. When it cannot be run, the child sends its errno back
// through a close-on-exec pipe, and the job fails saying why.
pid_t start(const char *program, int out)
{
	std::fflush(stdout);
	int report[2];
	if (pipe2(report, O_CLOEXEC) != 0)
		fail(std::string("pipe2: ") + std::strerror(errno));
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid < 0)
		fail(std::string("fork: ") + std::strerror(errno));
	if (pid == 0) {
		// The job may already be gone, before the death signal was set.
		if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
			_exit(127);
		std::signal(SIGPIPE, SIG_DFL);
		if (caller_ignores_sigchld)
			std::signal(SIGCHLD, SIG_IGN);
		sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
		// Only stdin, stdout and stderr are the program's: the rest close on exec.
		close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
		char *argv[] = {const_cast<char *>(program), nullptr};
		if (out < 0 || dup2(out, 1) >= 0)
			execv(program, argv);
		int error = errno;
		(void)!write(report[1], &error, sizeof error);
		_exit(127);
	}
	close(report[1]);
	int error = 0;
	ssize_t n = 0;
	while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR)
		;
	close(report[0]);
	if (n > 0)
		fail(std::string("cannot run ") + program + ": " + std::strerror(error));
	return pid;
}

// Reads a small file of /proc whole; fails the job when it cannot, since only /proc tells
// whether Server is waiting.
std::string read_proc(const std::string &path)
{
	std::string text;
	if (!read_file(path, text))
		fail("cannot read " + path + ": " + std::strerror(errno) +
		     "; /proc tells when Server is waiting");
	return text;
}

// True while Server is waiting for the mark. It fills the segment straight after attaching
// it and sleeps only between its reads of the mark, so once its address space shows the
// segment (SYSV followed by the key in hex) a sleep means the fill is done. Until then it
// is running or runnable, however long a loaded machine keeps it from the fill, or asleep
// without the segment, or stopped, or in an uninterruptible sleep (D), which is no wait
// for the mark.
bool waiting(pid_t pid)
{
	std::string proc = "/proc/" + std::to_string(pid);
	char mapping[16];
	std::snprintf(mapping, sizeof mapping, "SYSV%08x", static_cast<unsigned>(SEGMENT_KEY));
	if (read_proc(proc + "/maps").find(mapping) == std::string::npos)
		return false;
	std::string fields = stat_fields(std::to_string(pid));
	return !fields.empty() && fields[0] == 'S';
}

// A whole number of seconds, 1 to 86400, in plain decimal digits; 0 when the text is
// none. A leading zero is refused, as it could be read as octal.
int seconds(const char *text)
{
	long n = 0;
	for (const char *digit = text; *digit >= '0' && *digit <= '9' && n <= 86400; ++digit)
		n = n * 10 + (*digit - '0');
	bool plain = text[0] >= '1' && text[0] <= '9' && std::strspn(text, "0123456789") == std::strlen(text);
	return plain && n <= 86400 ? static_cast<int>(n) : 0;
}

[[noreturn]] void usage()
{
	std::fputs(USAGE, stderr);
	std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
	int ready_limit = 20;
	int end_limit = 3;
	int arg = 1;
	for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
		int *limit = std::strcmp(argv[arg], "--ready") == 0 ? &ready_limit
			     : std::strcmp(argv[arg], "--end") == 0 ? &end_limit
								    : nullptr;
		if (!limit)
			usage();
		*limit = seconds(argv[arg + 1]);
		if (*limit == 0)
			usage();
	}
	if (argc - arg != 2)
		usage();
	const char *server_path = argv[arg];
	const char *client_path = argv[arg + 1];

	// The signals the job takes wait blocked until it takes them; those that its caller
	// ignores stay ignored. The stop signals stay at their defaults, so that job control
	// still stops the job.
	sigemptyset(&taken);
	for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
		sigaddset(&taken, signo);
	for (int signo : ENDING_SIGNALS)
		sigaddset(&taken, signo);
	for (int signo = 1; signo < NSIG; ++signo) {
		struct sigaction action = {};
		if (sigismember(&taken, signo) == 1 && sigaction(signo, nullptr, &action) == 0 &&
		    action.sa_handler == SIG_IGN)
			sigdelset(&taken, signo);
	}
	sigaddset(&taken, SIGCHLD);
	sigaddset(&taken, SIGCONT);
	sigprocmask(SIG_BLOCK, &taken, &caller_mask);
	caller_ignores_sigchld = std::signal(SIGCHLD, SIG_DFL) == SIG_IGN;
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		fail(std::string("PR_SET_CHILD_SUBREAPER: ") + std::strerror(errno));

	// /proc/PID must mean our child: a /proc of another PID namespace shows other
	// processes, even where our own PID is the same there. Its NSpid line lists our PID
	// in each namespace from /proc's own down to ours: one field, ours, when it is ours.
	std::string status = read_proc("/proc/self/status");
	std::size_t nspid = status.find("\nNSpid:\t");
	std::string pids = nspid == std::string::npos
				   ? ""
				   : status.substr(nspid + 8, status.find('\n', nspid + 1) - nspid - 8);
	if (pids != std::to_string(getpid()))
		fail("/proc is another PID namespace's; /proc tells when Server is waiting");
	own_proc = true;
	not_ours = children();
	server_out = memfd_create("Server stdout", MFD_CLOEXEC);
	if (server_out < 0)
		fail(std::string("memfd_create: ") + std::strerror(errno));

	server = start(server_path, server_out);
	for (auto deadline = Clock::now() + std::chrono::seconds(ready_limit); !waiting(server);) {
		if (ended(server)) {
			int status = reap(server);
			std::string said;
			lseek(server_out, 0, SEEK_SET);
			read_rest(server_out, said);
			fail("Server ended with status " + std::to_string(status) + " before it was waiting" +
			     (said.empty() ? "" : ", saying: " + said));
		}
		if (past(deadline, std::chrono::seconds(ready_limit), POLL))
			fail("Server was not waiting for the mark within " + std::to_string(ready_limit) +
			     " s; killed it");
	}

	client = start(client_path, -1);
	if (!ends_within(client, end_limit))
		fail("Client did not end within " + std::to_string(end_limit) + " s; killed it and Server");
	int client_status = reap(client);
	if (client_status != 0)
		fail("Client ended with status " + std::to_string(client_status) +
		     " and stored no mark; killed Server");
	std::printf("Client exit status: %d\n", client_status);
	std::fflush(stdout);

	if (!ends_within(server, end_limit))
		fail("Server did not end within " + std::to_string(end_limit) + " s of the mark; killed it");
	int server_status = reap(server);
	std::printf("Server exit status: %d (1 after a completed hand-off)\n", server_status);
	if (server_status != 1)
		fail("Server ended with status " + std::to_string(server_status) + ", not 1");
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		fail("cannot write the exit statuses");
	kill_all(); // whatever the programs left running
	std::exit(0);
}
