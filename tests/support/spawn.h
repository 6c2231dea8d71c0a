// SPDX-License-Identifier: BSD-2-Clause
//
// Starting a program as a test wants it: its standard streams, its user, its signal state
// and descriptors, and what it may see of the machine, whatever the test itself inherited.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

using Environment = std::vector<std::pair<const char *, const char *>>;

// Who a started program runs as: our own user, or "nobody" when we are root, so that it has no capability
// (root's CAP_IPC_OWNER passes every System V permission check); exec drops any other user's.
enum class User : std::uint8_t { Same, Nobody };

constexpr uid_t NOBODY = 65534;

// How spawn() starts a program, besides its standard streams.
struct Options {
	Environment environment{}; // added to ours
	User user = User::Same;
	bool without_proc = false;  // an empty /proc, as in a build sandbox
	std::vector<int> ignored{}; // signals it starts with ignored, as under nohup
	std::vector<int> blocked{}; // signals it starts with blocked
	bool core_files = false;    // allowed to dump core, as far as the hard limit allows
	pid_t pid = 0;              // the PID it gets, when not 0 (needs root)
	// In a PID namespace nested in ours, under the same PID in both, with our /proc: a /proc of
	// another namespace in which its own PID shows itself (needs root).
	bool nested_pid_namespace = false;
	std::vector<int> passed{}; // descriptors it gets besides 0, 1 and 2, under their numbers
};

// The environment that preloads fault libraries (tests/faults) into a program, and `more`. A
// sanitized program insists on its runtime coming first, so it is told not to check.
inline Environment preload(const char *library, Environment more = {})
{
	more.insert(more.begin(), {{"LD_PRELOAD", library}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
	return more;
}

// Sets the disposition of signal `signo` to SIG_DFL or SIG_IGN through the system call itself:
// the C library's calls refuse its own two, 32 and 33.
inline void set_disposition(int signo, sighandler_t handler)
{
	unsigned long action[4] = {reinterpret_cast<unsigned long>(handler)}; // the kernel's sigaction
	syscall(SYS_rt_sigaction, signo, action, nullptr, 8);
}

// Every signal at its default but the ignored ones, and only the blocked ones blocked, whatever
// this process started with: a shell's background job starts with SIGINT and SIGQUIT ignored,
// ninja's commands with 32 and 33 ignored, and an exec keeps both an ignored signal and the mask.
inline void set_signals(const std::vector<int> &ignored = {}, const std::vector<int> &blocked = {})
{
	for (int signo = 1; signo <= 64; ++signo)
		if (signo != SIGKILL && signo != SIGSTOP)
			set_disposition(signo, SIG_DFL);
	for (int signo : ignored)
		set_disposition(signo, SIG_IGN);
	sigset_t mask;
	sigemptyset(&mask);
	for (int signo : blocked)
		sigaddset(&mask, signo);
	sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// A file in memory, for a started program's output, closed on exec.
inline int memfd(const char *name)
{
	int fd = memfd_create(name, MFD_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
	return fd;
}

// All that a file holds, from its start, without moving its offset: a program may still be
// writing to it through the same open file.
inline std::string read_all(int fd)
{
	std::string text;
	char buffer[4096];
	ssize_t n;
	while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	return text;
}

// In a child between fork and exec: says why on stderr and ends with 127, the status of a
// command that could not be run.
[[noreturn]] inline void child_fails(const std::string &program, const char *what)
{
	std::string message = "spawn " + program + ": " + what + ": " + std::strerror(errno) + "\n";
	(void)!write(2, message.data(), message.size());
	_exit(127);
}

// Forks into the PIDs given, from the innermost PID namespace out: they must be free, and
// choosing them needs CAP_SYS_ADMIN.
inline pid_t fork_into(const std::vector<pid_t> &pids)
{
	clone_args args = {};
	args.exit_signal = SIGCHLD;
	args.set_tid = reinterpret_cast<std::uintptr_t>(pids.data());
	args.set_tid_size = pids.size();
	return static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof args));
}

// In a child, after a fork of its own: fails where the fork did, returns in the new child, which
// dies with its parent, and in the parent waits for that child and ends as it did, as far as it can.
inline void end_as(const std::string &program, pid_t child, const char *what)
{
	if (child < 0)
		child_fails(program, what);
	if (child == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		return;
	}
	int status = 0;
	while (waitpid(child, &status, 0) < 0)
		if (errno != EINTR)
			_exit(127);
	_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Starts argv[0] with stdin from /dev/null, stdout on `out` (closed when -1) and stderr on `err`,
// no other descriptor but those passed, signals at their defaults, no core file, in a process
// group of its own, but as the options say. It dies with us, so that a test killed midway
// leaves no Server polling in a namespace nobody can reach.
inline pid_t spawn(const std::vector<std::string> &argv, int out, int err, const Options &options = {})
{
	std::vector<char *> args(argv.size() + 1); // ending in nullptr
	for (std::size_t i = 0; i < argv.size(); ++i)
		args[i] = const_cast<char *>(argv[i].c_str());

	// The test waits for what it starts: were SIGCHLD ignored, as it may have been when the test
	// started, the kernel would reap its children first.
	signal(SIGCHLD, SIG_DFL);
	pid_t parent = getpid();
	pid_t pid = options.pid != 0 ? fork_into({options.pid}) : fork();
	if (pid < 0)
		throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
	if (pid != 0)
		return pid;

	if (dup2(err, 2) < 0)
		_exit(127);
	int null = open("/dev/null", O_RDONLY);
	if (null < 0 || dup2(null, 0) < 0) // the close_range below closes `null` on exec
		child_fails(argv[0], "stdin from /dev/null");
	if (out < 0)
		close(1);
	else if (dup2(out, 1) < 0)
		child_fails(argv[0], "stdout");
	// All else we hold closes on exec: the test's, and its starter's (make's jobserver, say).
	if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
		child_fails(argv[0], "close_range");
	for (int fd : options.passed)
		if (fcntl(fd, F_SETFD, 0) != 0)
			child_fails(argv[0], "pass a descriptor");

	// An empty file system over /proc, in a mount namespace of its own whose mounts never
	// reach the machine's. In a chroot, for one, "/" is no mount point to make private.
	if (options.without_proc) {
		if (unshare(CLONE_NEWNS) != 0)
			child_fails(argv[0], "hide /proc: unshare(CLONE_NEWNS)");
		if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			child_fails(argv[0], "hide /proc: make / a private mount");
		if (mount("none", "/proc", "tmpfs", 0, "size=4k") != 0)
			child_fails(argv[0], "hide /proc: mount a tmpfs on /proc");
	}
	rlimit core = {};
	if (options.core_files && getrlimit(RLIMIT_CORE, &core) == 0)
		core.rlim_cur = core.rlim_max;
	setrlimit(RLIMIT_CORE, &core);

	// Opened before we give up root, so that it runs even where the other user cannot reach its
	// directory: only the file's own mode counts then.
	int program = open(args[0], O_PATH | O_CLOEXEC);
	if (program < 0)
		child_fails(argv[0], "open");
	bool drop = options.user == User::Nobody && geteuid() == 0;
	if (drop && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
		child_fails(argv[0], "become nobody");
	setpgid(0, 0);
	// Set after the change of user, which clears it; the parent may already be gone.
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
		child_fails(argv[0], "PR_SET_PDEATHSIG");
	if (getppid() != parent)
		_exit(127);
	set_signals(options.ignored, options.blocked);
	for (const auto &[name, value] : options.environment)
		setenv(name, value, 1);
	if (options.nested_pid_namespace) {
		// This process waits in our namespace; its child is the new namespace's PID 1, which
		// starts the program under one PID in both, one that is free in ours.
		pid_t outside = getpid();
		if (unshare(CLONE_NEWPID) != 0)
			child_fails(argv[0], "unshare(CLONE_NEWPID)");
		end_as(argv[0], fork(), "fork");
		pid_t same = -1;
		for (int tries = 0; same < 0 && tries < 100; ++tries) {
			pid_t pid = 300 + (outside + 1000 + 257 * tries) % 32000;
			same = fork_into({pid, pid});
			if (same < 0 && errno != EEXIST)
				break;
		}
		end_as(argv[0], same, "clone3 with set_tid");
	}
	fexecve(program, args.data(), environ);
	child_fails(argv[0], "exec");
}

} // namespace support
