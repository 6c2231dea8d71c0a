// SPDX-License-Identifier: BSD-2-Clause
//
// The main job: one complete hand-off on this machine's own segment under key 5678. It
// starts Server, waits until Server has filled the segment and waits for the mark, runs
// Client, waits for Server to notice the mark, and shows the client's line and both exit
// statuses. It exits 0 only after a completed hand-off.
//
// What it guarantees, whoever starts it and however it is ended:
// - Every wait ends at a deadline on the monotonic clock: a Server that is not waiting
//   within the ready limit, a Client that has not ended within the end limit, or a Server
//   that has not ended within the end limit of a delivered mark, is killed, and the job
//   fails with a one-line reason on stderr, as it does when either program fails or cannot
//   be run. Time spent stopped (Ctrl-Z, then `fg`) does not count, but for at most one of
//   the wait's pauses (READY_PAUSE, END_PAUSE); a SIGCONT without a stop moves no deadline.
// - Every signal whose default would end it, except SIGKILL, goes one way whenever it
//   comes, a fault signal sent from outside too: the job kills the programs and whatever
//   they started, says so, and dies of that same signal, without a core file, so that
//   its caller sees how it ended (as PID 1 of a PID namespace, where the signal cannot end
//   it, it exits with 128 + its number). A signal that its caller ignores (nohup, say)
//   stays ignored; one that its caller blocks is taken all the same, but a blocked stop
//   signal never stops it. Killed outright, it takes the programs with it (a parent-death
//   signal).
// - Nothing the programs started outlives it: as a subreaper it inherits whatever they
//   leave running, in any process group or session, reaps each as it ends, and kills the
//   rest before it ends, after a completed hand-off as well. It touches nothing else: a child
//   it had before it started anything (`sh -c 'sleep 9 & exec handoff_job ...'`) is never
//   signalled nor reaped. (Should that child end meanwhile, what it leaves running comes
//   to the job as to any subreaper.) Only a leftover that it may not kill, one that has
//   made itself another user's, outlives it: the job then names its PID in its last line
//   and does not exit 0.
// - The programs start as its caller would start them: with the caller's signal mask and
//   ignored signals, but SIGPIPE at its default, and with only stdin, stdout and stderr,
//   closed where the caller closed them.
// - Of /proc it reads only its own entries and its children's (their state, Server's maps),
//   and only once NSpid in /proc/self/status shows that /proc is its own PID namespace's;
//   it fails at once otherwise, or where /proc lists no children.
// The segment outlives the job as it outlives every hand-off: handoff(7) says how long.
//
// It reaps each child of its own once, after its last look at it: until then the child is
// at least a zombie, whose PID the kernel cannot give to another process, so /proc/PID and
// kill(PID) can only mean our child. As in tini, one wait takes every signal it blocks.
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

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A wait pauses first for FIRST_PAUSE, then twice as long each time, up to its most: the
// ready wait polls Server, and the end waits, which SIGCHLD wakes, pause so that a stop shows.
constexpr milliseconds FIRST_PAUSE(2);
constexpr milliseconds READY_PAUSE(100);
constexpr milliseconds END_PAUSE(250);

sigset_t taken;              // blocked, and taken by take_signals alone
sigset_t caller_mask;        // the signal mask the job was started with
bool caller_ignores_sigchld; // and whether SIGCHLD was ignored
std::string children_file;   // the kernel's list of our children, once /proc is ours;
std::vector<pid_t> callers;  // the children the job had before it started anything
std::vector<pid_t> programs; // Server and Client while unreaped

// Reads a small file whole; false when it cannot, with errno set.
bool read_file(const std::string &path, std::string &text)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	char buffer[4096];
	ssize_t n = fd < 0 ? -1 : 0;
	while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	int error = errno;
	close(fd);
	errno = error;
	return n == 0;
}

bool among(pid_t pid, const std::vector<pid_t> &pids)
{
	return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Our children now, as the kernel lists them (the job is one thread), zombies too, but for
// the caller's: the programs, and whatever of theirs the job has inherited as subreaper.
// Only we can reap them, so none of these PIDs can name another process meanwhile.
std::vector<pid_t> children()
{
	std::string list;
	std::vector<pid_t> found;
	if (!children_file.empty())
		read_file(children_file, list);
	char *end = nullptr;
	for (const char *at = list.c_str(); long pid = std::strtol(at, &end, 10); at = end)
		if (!among(static_cast<pid_t>(pid), callers))
			found.push_back(static_cast<pid_t>(pid));
	return found;
}

// Kills and reaps every child of ours, and names those it may not kill, as "left running
// PID ...", or "" when there are none. A program leaves what it started to the job as it
// dies, before the job can reap it, so the next look after each reaping finds that.
std::string kill_all()
{
	std::string left;
	std::vector<pid_t> unkillable;
	for (bool killed = true; killed;) {
		killed = false;
		for (pid_t pid : children()) {
			if (among(pid, unkillable))
				continue;
			if (kill(pid, SIGKILL) != 0) {
				left += (left.empty() ? "left running PID " : ", PID ") +
					std::to_string(pid) + " (" + std::strerror(errno) + ")";
				unkillable.push_back(pid);
				continue;
			}
			while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
				;
			killed = true;
		}
	}
	programs.clear();
	return left;
}

// Takes the signals that have come in, waiting up to `pause` for the first: on SIGCHLD
// reaps what has ended of the children that are neither the caller's nor the programs,
// notes a SIGCONT in `continued`, and returns the first that ends the job, 0 when none has.
int take_signals(Clock::duration pause, bool &continued)
{
	long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
	timespec timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
	for (;;) {
		// A stop of the job ends the wait (EINTR); SIGCONT is pending by then.
		int signo = sigtimedwait(&taken, nullptr, &timeout);
		timeout = {0, 0}; // and then whatever else came with it
		if (signo == SIGCHLD) {
			for (pid_t pid : children())
				if (!among(pid, programs))
					waitpid(pid, nullptr, WNOHANG);
		} else if (signo == SIGCONT) {
			continued = true;
		} else if (signo > 0 || errno != EINTR) {
			return std::max(signo, 0);
		}
	}
}

// The one way the job ends: it kills the programs and whatever they started, and takes
// one more look for a signal. It then dies of the signal that ended it, if one did,
// named as the shell's kill -l names it, or exits 1 with the reason, or 0 when there is
// none. Only that signal is unblocked to die of it: with another pending, the job would
// die of that one instead. A core file of the job would help no one.
[[noreturn]] void leave(std::string reason, int signo = 0)
{
	std::fflush(stdout);
	std::string left = kill_all();
	bool continued = false;
	signo = signo ? signo : take_signals(Clock::duration::zero(), continued);
	if (signo == 0) {
		reason += reason.empty() || left.empty() ? left : "; " + left;
		if (!reason.empty())
			std::fprintf(stderr, "handoff: %s\n", reason.c_str());
		std::exit(reason.empty() ? 0 : 1);
	}
	// The C library calls SIGIO by its alias POLL, and names no real-time signal: bash
	// names them from SIGRTMIN up to the middle of their range, from SIGRTMAX down above.
	int above_min = signo - SIGRTMIN, below_max = SIGRTMAX - signo;
	std::string name = signo == SIGIO     ? "IO"
			   : signo < SIGRTMIN ? sigabbrev_np(signo)
			   : above_min <= below_max
				   ? (above_min ? "RTMIN+" + std::to_string(above_min) : "RTMIN")
				   : (below_max ? "RTMAX-" + std::to_string(below_max) : "RTMAX");
	std::fprintf(stderr, "handoff: SIG%s received; %s\n", name.c_str(),
		     left.empty() ? "nothing left running" : left.c_str());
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

[[noreturn]] void leave_errno(const std::string &what)
{
	leave(what + ": " + std::strerror(errno));
}

// The one wait: true once `done()` holds, false if it has not within `limit` seconds. It
// takes every signal meanwhile, and ends the job on one that ends it. (A child that died
// of a signal sent to the job's process group ends the job with that signal: the signal
// was the job's too before the child's end could show, and leave() looks once more.) Time
// spent stopped does not count: after a SIGCONT, a pause counts only as long as it was
// meant to last, however much later the job woke. The clock is read again after a last
// look for SIGCONT, so that a stop just before a reading of the clock is left out too.
template <typename Condition> bool await_or_leave(int limit, Clock::duration most, Condition done)
{
	Clock::duration counted = Clock::duration::zero(), pause = FIRST_PAUSE;
	for (Clock::time_point last = Clock::now(); !done(); pause = std::min(2 * pause, most)) {
		if (counted >= std::chrono::seconds(limit))
			return false;
		Clock::duration paused = std::min(pause, std::chrono::seconds(limit) - counted);
		bool continued = false;
		int signo = take_signals(paused, continued);
		Clock::time_point now = Clock::now();
		signo = signo ? signo : take_signals(Clock::duration::zero(), continued);
		if (signo)
			leave("", signo);
		now = continued ? Clock::now() : now;
		counted += continued ? std::min(now - last, paused) : now - last;
		last = now;
	}
	return true;
}

// True once our child has ended, without reaping it (WNOWAIT); true too should waitid
// fail, so that reaping it says why.
bool ended(pid_t pid)
{
	siginfo_t info = {}; // si_pid stays 0 while the child runs
	return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid;
}

// Reaps an ended program and returns its status as a shell shows it: the exit status, or
// 128 and the signal's number.
int reap_or_leave(pid_t pid)
{
	int status = 0;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			leave_errno("waitpid");
	programs.erase(std::find(programs.begin(), programs.end(), pid));
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The job's own file descriptors stay above stderr, so that the programs' stdin, stdout
// and stderr are the caller's, and closed where the caller closed them.
int above_stderr_or_leave(int fd, const char *what)
{
	int moved = fd > 2 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 3);
	if (moved < 0)
		leave_errno(what);
	if (moved != fd)
		close(fd);
	return moved;
}

// Starts the program with stdout on `out` (the job's own when -1), no other descriptor
// past stderr, the caller's signal state but SIGPIPE at its default, as the programs'
// pages expect, and a parent-death signal, so that it dies with the job however the job
// ends; a signal that came in first ends the job instead. When the program cannot be
// run, the child sends its errno back through a close-on-exec pipe, and the job fails.
pid_t start_or_leave(const char *program, int out)
{
	bool continued = false;
	if (int signo = take_signals(Clock::duration::zero(), continued))
		leave("", signo);
	std::fflush(stdout);
	int report[2];
	if (pipe2(report, O_CLOEXEC) != 0)
		leave_errno("pipe2");
	report[0] = above_stderr_or_leave(report[0], "pipe2");
	report[1] = above_stderr_or_leave(report[1], "pipe2");
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid < 0)
		leave_errno("fork");
	if (pid == 0) {
		// The job may already be gone, before the death signal was set.
		if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
			_exit(127);
		std::signal(SIGPIPE, SIG_DFL);
		if (caller_ignores_sigchld)
			std::signal(SIGCHLD, SIG_IGN);
		sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
		// Only stdin, stdout and stderr are the program's: the rest close on exec. Linux
		// before 5.11 has no CLOSE_RANGE_CLOEXEC; then each is marked on its own.
		if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
			for (int fd = 3; fd < sysconf(_SC_OPEN_MAX); ++fd)
				fcntl(fd, F_SETFD, FD_CLOEXEC);
		char *argv[] = {const_cast<char *>(program), nullptr};
		if (out < 0 || dup2(out, 1) >= 0)
			execv(program, argv);
		int error = errno;
		(void)!write(report[1], &error, sizeof error);
		_exit(127);
	}
	programs.push_back(pid);
	close(report[1]);
	int error = 0;
	ssize_t n = 0;
	while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR)
		;
	close(report[0]);
	if (n > 0)
		leave(std::string("cannot run ") + program + ": " + std::strerror(error));
	return pid;
}

// True while Server is waiting for the mark. It fills the segment straight after attaching
// it and sleeps only between its reads of the mark, so once its address space shows the
// segment (SYSV and the key in hex) a sleep means the fill is done; it is not waiting while
// it runs or is runnable, however long, or sleeps before it attached, or is stopped, or in
// an uninterruptible sleep (D). Where its maps are root's alone (a Server file that the
// job's user may run but not read), the segment naming Server as its last attacher tells.
bool waiting_or_leave(pid_t server)
{
	std::string proc = "/proc/" + std::to_string(server), maps, stat;
	char mapping[16];
	std::snprintf(mapping, sizeof mapping, "SYSV%08x", static_cast<unsigned>(SEGMENT_KEY));
	shmid_ds segment = {};
	int id = -1;
	bool attached = false;
	if (read_file(proc + "/maps", maps))
		attached = maps.find(mapping) != std::string::npos;
	else if (errno != EACCES)
		leave_errno("cannot read " + proc + "/maps");
	else
		id = shmget(SEGMENT_KEY, 0, 0);
	if (id >= 0 && shmctl(id, IPC_STAT, &segment) == 0)
		attached = segment.shm_lpid == server;
	read_file(proc + "/stat", stat);
	// The state follows the name, which is in parentheses and may itself hold ") ".
	std::size_t name_end = stat.rfind(") ");
	return attached && name_end != std::string::npos && stat[name_end + 2] == 'S';
}

// A whole number of seconds, 1 to 86400, in plain decimal digits, at most five of them;
// 0 when the text is none. A leading zero is refused, as it could be read as octal.
int seconds(const char *text)
{
	std::size_t digits = std::strspn(text, "0123456789");
	bool plain = text[0] != '0' && digits == std::strlen(text) && digits <= 5;
	long n = plain ? std::strtol(text, nullptr, 10) : 0;
	return n <= 86400 ? static_cast<int>(n) : 0;
}

[[noreturn]] void usage()
{
	std::fputs("usage: handoff_job [--ready SECONDS] [--end SECONDS] SERVER CLIENT\n", stderr);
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

	// Every signal whose default ends a process, but for SIGKILL and those that its caller
	// ignores, waits blocked until the job takes it; a real fault of the job is delivered
	// all the same. The stop signals stay at their defaults, for job control.
	sigfillset(&taken);
	for (int signo : {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
		sigdelset(&taken, signo);
	for (int signo = 1; signo < NSIG; ++signo) {
		struct sigaction action = {};
		if (signo != SIGCHLD && signo != SIGCONT && sigaction(signo, nullptr, &action) == 0 &&
		    action.sa_handler == SIG_IGN)
			sigdelset(&taken, signo);
	}
	sigprocmask(SIG_BLOCK, &taken, &caller_mask);
	// An ignored SIGCHLD would have the kernel reap the job's children on its own.
	caller_ignores_sigchld = std::signal(SIGCHLD, SIG_DFL) == SIG_IGN;
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		leave_errno("PR_SET_CHILD_SUBREAPER");

	// /proc/PID must mean our child: a /proc of another PID namespace shows other
	// processes, even where our own PID is the same there. Its NSpid line lists our PID
	// in each namespace from /proc's own down to ours: one field, ours, when it is ours.
	std::string status, list, needs = "; /proc tells when Server is waiting";
	if (!read_file("/proc/self/status", status))
		leave(std::string("cannot read /proc/self/status: ") + std::strerror(errno) + needs);
	if (status.find("\nNSpid:\t" + std::to_string(getpid()) + "\n") == std::string::npos)
		leave("/proc is another PID namespace's" + needs);
	std::string children_of_ours = "/proc/self/task/" + std::to_string(getpid()) + "/children";
	if (!read_file(children_of_ours, list))
		leave(std::string("cannot read /proc/self/task/PID/children: ") + std::strerror(errno) +
		      needs);
	children_file = children_of_ours;
	callers = children();
	int server_out = above_stderr_or_leave(memfd_create("Server stdout", MFD_CLOEXEC), "memfd_create");

	pid_t server = start_or_leave(server_path, server_out);
	bool gone = false;
	if (!await_or_leave(ready_limit, READY_PAUSE,
			    [&] { return (gone = ended(server)) || waiting_or_leave(server); }))
		leave("Server was not waiting for the mark within " + std::to_string(ready_limit) +
		      " s; killed it");
	if (gone) {
		int server_status = reap_or_leave(server);
		std::string said; // read from an offset of its own
		read_file("/proc/self/fd/" + std::to_string(server_out), said);
		std::replace(said.begin(), said.end(), '\n', ' '); // the reason is one line
		said.erase(said.find_last_not_of(' ') + 1);
		leave("Server ended with status " + std::to_string(server_status) + " before it was waiting" +
		      (said.empty() ? "" : ", saying: " + said));
	}

	pid_t client = start_or_leave(client_path, -1);
	if (!await_or_leave(end_limit, END_PAUSE, [&] { return ended(client); }))
		leave("Client did not end within " + std::to_string(end_limit) + " s; killed it and Server");
	int client_status = reap_or_leave(client);
	if (client_status != 0)
		leave("Client ended with status " + std::to_string(client_status) +
		      " and stored no mark; killed Server");
	std::printf("Client exit status: %d\n", client_status);
	std::fflush(stdout);

	if (!await_or_leave(end_limit, END_PAUSE, [&] { return ended(server); }))
		leave("Server did not end within " + std::to_string(end_limit) + " s of the mark; killed it");
	int server_status = reap_or_leave(server);
	std::printf("Server exit status: %d (1 after a completed hand-off)\n", server_status);
	if (server_status != 1)
		leave("Server ended with status " + std::to_string(server_status) + ", not 1");
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		leave("cannot write the exit statuses");
	leave(""); // whatever the programs left running
}
