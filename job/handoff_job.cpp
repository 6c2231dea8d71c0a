// SPDX-License-Identifier: BSD-2-Clause
//
// The main job: one complete hand-off on this machine, through its own segment under key
// 5678. It starts Server, waits until Server has filled the segment and waits for the
// mark, runs Client, waits for Server to notice the mark, and shows the client's line and
// both exit statuses. It exits 0 only after a true hand-off.
//
// Every wait ends at a deadline on the monotonic clock: a Server that is not waiting within
// the ready limit, or has not ended within the end limit of a delivered mark, and a Client
// that has not ended within the end limit, is killed, and the job fails with a one-line
// reason on stderr, as it does when either program fails or cannot be run. SIGINT,
// SIGQUIT, SIGHUP and SIGTERM end the job too: it kills what it started, says so, and then
// dies of the signal itself, so that its caller sees how it ended. A signal that the job's
// caller ignores (nohup, say) stays ignored, by the job and by the programs. Its children
// die with it even when it is killed outright (a parent-death signal). Short of that,
// nothing it started outlives it: as a subreaper it inherits whatever the programs leave
// running, and kills that too. The segment stays behind, as it always does: `ipcs -m`
// shows it and `ipcrm -M 5678` removes it.
//
// It is the parent of both programs and reaps each exactly once, only after its last look
// at that process: until then the child is at least a zombie, whose PID the kernel cannot
// give to another process, so /proc/PID and kill(PID) can only ever mean our child. It asks
// whether a child has ended with waitid(WNOWAIT), which leaves the child unreaped, and it
// takes SIGCHLD at its default, since an ignored SIGCHLD has the kernel reap children on
// its own. It reads /proc only once it has seen that /proc is its own PID namespace's.
//
// usage: handoff_job [--ready SECONDS] [--end SECONDS] SERVER CLIENT   (limits 20 and 3)
#include <cctype>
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
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "segment.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *USAGE = "usage: handoff_job [--ready SECONDS] [--end SECONDS] SERVER CLIENT\n";
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr auto POLL = std::chrono::milliseconds(5);

sigset_t ending;   // the signals that end the job, blocked and taken by sigtimedwait
pid_t server = -1; // the programs while unreaped, -1 otherwise
pid_t client = -1;
int server_out = -1;   // a memfd with what Server printed
bool own_proc = false; // whether /proc is known to be this PID namespace's

// Reads what is left of the file descriptor into `text`; false on a read error, with
// errno set.
bool read_rest(int fd, std::string &text)
{
	text.clear();
	char buffer[4096];
	ssize_t n;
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

// Our children now: the programs, and whatever of theirs the job has inherited as
// subreaper. None can be reaped but by us, so none of these PIDs can name another process
// meanwhile. None are known without our own /proc.
std::vector<pid_t> children()
{
	std::vector<pid_t> found;
	if (!own_proc)
		return found;
	std::string parent = ' ' + std::to_string(getpid()) + ' ';
	DIR *proc = opendir("/proc");
	for (dirent *entry; proc && (entry = readdir(proc));) {
		if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
			continue;
		// After the name in parentheses, which may hold ") ", come the state and the
		// parent's PID.
		std::string stat;
		std::size_t close = read_file(std::string("/proc/") + entry->d_name + "/stat", stat)
					    ? stat.rfind(") ")
					    : std::string::npos;
		if (close != std::string::npos && stat.compare(close + 3, parent.size(), parent) == 0)
			found.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
	}
	if (proc)
		closedir(proc);
	return found;
}

void kill_and_reap(pid_t &pid)
{
	if (pid <= 0)
		return;
	kill(pid, SIGKILL);
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
		;
	pid = -1;
}

// Kills and reaps every child left: the programs, and what they left running. That
// becomes the job's as its parent dies, before the job can reap the parent, so the next
// look after each reaping finds it.
void kill_all()
{
	kill_and_reap(client);
	kill_and_reap(server);
	for (std::vector<pid_t> found; !(found = children()).empty();)
		for (pid_t pid : found)
			kill_and_reap(pid);
}

// Kills what the job started and fails with the reason given.
[[noreturn]] void fail(const std::string &reason)
{
	std::fflush(stdout);
	kill_all();
	std::fprintf(stderr, "handoff: %s\n", reason.c_str());
	std::exit(1);
}

// Kills what the job started, says why, and dies of the signal that ended the job. (A
// signal sent to the job's process group may have ended Server already.) A core file of
// the job would help no one.
[[noreturn]] void die_of(int signo)
{
	std::fflush(stdout);
	kill_all();
	std::fprintf(stderr, "handoff: SIG%s received; nothing left running\n", sigabbrev_np(signo));
	std::fflush(stderr);
	rlimit none{};
	setrlimit(RLIMIT_CORE, &none);
	std::signal(signo, SIG_DFL);
	sigprocmask(SIG_UNBLOCK, &ending, nullptr);
	raise(signo);
	std::_Exit(128 + signo);
}

// Dies of a signal that has come in, if one has; otherwise waits for one at most `wait`.
void take_signal(std::chrono::nanoseconds wait)
{
	auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
	timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
	int signo = sigtimedwait(&ending, nullptr, &timeout);
	if (signo > 0)
		die_of(signo);
}

// True once the child has ended, without reaping it. A signal that came in meanwhile
// counts first: a signal sent to the job's process group also reaches the child, so when
// the child has died of it, the job's own has been sent already.
bool ended(pid_t pid)
{
	siginfo_t info{}; // si_pid stays 0 while the child runs
	if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
		fail(std::string("waitid: ") + std::strerror(errno));
	if (info.si_pid == 0)
		return false;
	take_signal(std::chrono::nanoseconds(0));
	return true;
}

// True once the child has ended, false if it has not within `limit` seconds.
bool ends_within(pid_t pid, int limit)
{
	for (auto deadline = Clock::now() + std::chrono::seconds(limit); !ended(pid); take_signal(POLL))
		if (Clock::now() >= deadline)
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

// Starts the program with stdout on `out` (the job's own when -1), the job's signals
// unblocked (at their defaults, or ignored as the job's caller had them), and a
// parent-death signal, so that it dies with the job however the job ends. When it cannot
// be run, the child sends its errno back through a close-on-exec pipe, and the job fails
// saying why.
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
		sigprocmask(SIG_UNBLOCK, &ending, nullptr);
		char *argv[] = {const_cast<char *>(program), nullptr};
		if (out < 0 || dup2(out, 1) >= 0)
			execv(program, argv);
		int error = errno;
		(void)!write(report[1], &error, sizeof error);
		_exit(127);
	}
	close(report[1]);
	int error = 0;
	ssize_t n;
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
// without the segment, or stopped.
bool waiting(pid_t pid)
{
	std::string proc = "/proc/" + std::to_string(pid);
	char mapping[16];
	std::snprintf(mapping, sizeof mapping, "SYSV%08x", static_cast<unsigned>(SEGMENT_KEY));
	if (read_proc(proc + "/maps").find(mapping) == std::string::npos)
		return false;
	// The state letter follows the command name, which is in parentheses and may itself
	// hold ") ", so it is found after the last ")".
	std::string stat = read_proc(proc + "/stat");
	std::size_t close = stat.rfind(") ");
	return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// A whole number of seconds, 1 to 86400; 0 when the text is none.
int seconds(const char *text)
{
	char *end = nullptr;
	errno = 0;
	long n = std::strtol(text, &end, 10);
	return errno == 0 && end != text && *end == '\0' && n >= 1 && n <= 86400 ? static_cast<int>(n) : 0;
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
		if (!limit || (*limit = seconds(argv[arg + 1])) == 0)
			usage();
	}
	if (argc - arg != 2)
		usage();
	const char *server_path = argv[arg];
	const char *client_path = argv[arg + 1];

	// The signals that end the job wait blocked until the job takes them; those that its
	// caller ignores stay ignored.
	sigemptyset(&ending);
	for (int signo : ENDING_SIGNALS) {
		struct sigaction action {};
		if (sigaction(signo, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
			sigaddset(&ending, signo);
	}
	sigprocmask(SIG_BLOCK, &ending, nullptr);
	std::signal(SIGCHLD, SIG_DFL);
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		fail(std::string("PR_SET_CHILD_SUBREAPER: ") + std::strerror(errno));

	// /proc/PID must mean our child: a /proc of another PID namespace shows another
	// process under its PID.
	if (std::atol(read_proc("/proc/self/stat").c_str()) != getpid())
		fail("/proc is another PID namespace's; /proc tells when Server is waiting");
	own_proc = true;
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
		if (Clock::now() >= deadline)
			fail("Server was not waiting for the mark within " + std::to_string(ready_limit) +
			     " s; killed it");
		take_signal(POLL);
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
