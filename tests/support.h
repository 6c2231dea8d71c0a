// SPDX-License-Identifier: BSD-2-Clause
//
// The tests' helpers: a private IPC namespace to run in, starting the programs, and
// reading and writing the segment from outside them.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace support {

using Bytes = std::string; // a segment's contents, byte for byte

// The external interface, stated here on its own rather than taken from the programs'
// header, so that a wrong key or size in the programs shows up.
constexpr key_t KEY = 5678;
constexpr std::size_t SIZE = 27;
const Bytes ALPHABET = "abcdefghijklmnopqrstuvwxyz";
const Bytes FILLED = ALPHABET + '\0';

inline void write_file(const char *path, const std::string &text)
{
	std::ofstream file(path);
	file << text;
	if (!file.flush())
		throw std::runtime_error(std::string("cannot write ") + path);
}

inline ino_t ipc_namespace()
{
	struct stat st = {};
	return stat("/proc/self/ns/ipc", &st) == 0 ? st.st_ino : 0;
}

// Moves this process, and so every process it starts from now on, into a new IPC
// namespace: directly with CAP_SYS_ADMIN, otherwise inside a new user namespace that maps
// our own ids. Returns why it could not, or "" once it has. Never leaves us in the
// machine's own namespace without saying so.
inline std::string enter_private_ipc_namespace()
{
	ino_t outside = ipc_namespace();
	if (unshare(CLONE_NEWIPC) != 0) {
		if (errno != EPERM)
			return std::string("unshare(CLONE_NEWIPC): ") + std::strerror(errno);
		uid_t uid = geteuid();
		gid_t gid = getegid();
		if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0)
			return std::string("no private IPC namespace: unshare(CLONE_NEWIPC) needs "
					   "CAP_SYS_ADMIN, and a user namespace was refused: ") +
			       std::strerror(errno);
		try {
			write_file("/proc/self/setgroups", "deny");
			write_file("/proc/self/uid_map",
				   std::to_string(uid) + ' ' + std::to_string(uid) + " 1");
			write_file("/proc/self/gid_map",
				   std::to_string(gid) + ' ' + std::to_string(gid) + " 1");
		} catch (const std::exception &e) {
			return std::string("user namespace without id maps: ") + e.what();
		}
	}
	if (ipc_namespace() == outside)
		return "still in the machine's IPC namespace after unshare";
	return "";
}

// Who a started program runs as: this process's own user, or the unprivileged user
// "nobody" (uid and gid 65534) when we are root, so that it has no capability (root's
// CAP_IPC_OWNER passes every System V permission check). Without root the program already
// runs without capabilities: they are dropped on exec.
enum class User : std::uint8_t { Same, Nobody };

constexpr uid_t NOBODY = 65534;

// In a child between fork and exec: says why on stderr and ends with 127, the status of
// a command that could not be run.
[[noreturn]] inline void child_fails(const std::string &program, const char *what)
{
	std::string message = "spawn " + program + ": " + what + ": " + std::strerror(errno) + "\n";
	(void)!write(2, message.data(), message.size());
	_exit(127);
}

// How spawn() starts a program, besides its standard streams.
struct Options {
	std::vector<std::pair<const char *, const char *>> environment{}; // added to ours
	User user = User::Same;
	bool without_proc = false;  // an empty /proc, as in a build sandbox
	std::vector<int> ignored{}; // signals it starts with ignored, as under nohup
	std::vector<int> blocked{}; // signals it starts with blocked
	bool core_files = false;    // allowed to dump core, as far as the hard limit allows
	pid_t pid = 0;              // the PID it gets, when not 0 (needs root)
	// In a PID namespace nested in ours, under the same PID in both, with our /proc: a
	// /proc of another namespace in which its own PID shows itself (needs root).
	bool nested_pid_namespace = false;
};

// Forks as fork() does, into the PIDs given, from the innermost PID namespace out: those
// must be free, and choosing them needs CAP_SYS_ADMIN.
inline pid_t fork_into(const std::vector<pid_t> &pids)
{
	clone_args args = {};
	args.exit_signal = SIGCHLD;
	args.set_tid = reinterpret_cast<std::uintptr_t>(pids.data());
	args.set_tid_size = pids.size();
	return static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof args));
}

// In a child: waits for its own child and ends as that one did, as far as it can.
[[noreturn]] inline void end_as(pid_t child)
{
	int status = 0;
	while (waitpid(child, &status, 0) < 0)
		if (errno != EINTR)
			_exit(127);
	_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Starts argv[0] with stdin from /dev/null, stdout on `out` (closed when `out` is -1) and
// stderr on `err`, SIGPIPE at its default whatever we inherited, without core files, in a
// process group of its own, and as the options say. It dies with us, so that a test
// killed midway leaves no Server polling in a namespace nobody can reach.
inline pid_t spawn(const std::vector<std::string> &argv, int out, int err, const Options &options = {})
{
	std::vector<char *> args;
	args.reserve(argv.size() + 1);
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);

	pid_t parent = getpid();
	pid_t pid = options.pid != 0 ? fork_into({options.pid}) : fork();
	if (pid < 0)
		throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
	if (pid != 0)
		return pid;

	if (dup2(err, 2) < 0)
		_exit(127);
	int null = open("/dev/null", O_RDONLY);
	if (null < 0 || dup2(null, 0) < 0)
		child_fails(argv[0], "stdin from /dev/null");
	if (null != 0)
		close(null);
	if (out < 0)
		close(1);
	else if (dup2(out, 1) < 0)
		child_fails(argv[0], "stdout");

	// A private mount namespace, whose mounts never reach the machine's, with an empty
	// file system over /proc, as in a build sandbox that mounts none.
	if (options.without_proc &&
	    (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	     mount("none", "/proc", "tmpfs", 0, "size=4k") != 0))
		child_fails(argv[0], "hide /proc");
	rlimit core = {};
	if (options.core_files && getrlimit(RLIMIT_CORE, &core) == 0)
		core.rlim_cur = core.rlim_max;
	setrlimit(RLIMIT_CORE, &core);

	// The program is opened before we give up root, so that it runs even where the
	// other user cannot reach its directory: only the file's own mode counts then.
	int program = open(args[0], O_PATH | O_CLOEXEC);
	if (program < 0)
		child_fails(argv[0], "open");
	bool drop = options.user == User::Nobody && geteuid() == 0;
	if (drop && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
		child_fails(argv[0], "become nobody");
	// Its own process group, so that whatever it starts can be killed with it.
	setpgid(0, 0);
	// Set after the change of user, which clears it; the parent may already be gone.
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
		child_fails(argv[0], "PR_SET_PDEATHSIG");
	if (getppid() != parent)
		_exit(127);
	signal(SIGPIPE, SIG_DFL);
	for (int signo : options.ignored)
		signal(signo, SIG_IGN);
	sigset_t blocked;
	sigemptyset(&blocked);
	for (int signo : options.blocked)
		sigaddset(&blocked, signo);
	sigprocmask(SIG_SETMASK, &blocked, nullptr);
	for (const auto &[name, value] : options.environment)
		setenv(name, value, 1);
	if (options.nested_pid_namespace) {
		// This process waits in our namespace; its child is the new namespace's first
		// process (PID 1 there), which starts the program under one PID in both, one
		// that is free in ours.
		pid_t outside = getpid();
		if (unshare(CLONE_NEWPID) != 0)
			child_fails(argv[0], "unshare(CLONE_NEWPID)");
		pid_t init = fork();
		if (init < 0)
			child_fails(argv[0], "fork");
		if (init > 0)
			end_as(init);
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		pid_t same = -1;
		for (int tries = 0; same < 0 && tries < 100; ++tries) {
			pid_t pid = 300 + (outside + 1000 + 257 * tries) % 32000;
			same = fork_into({pid, pid});
			if (same < 0 && errno != EEXIST)
				break;
		}
		if (same < 0)
			child_fails(argv[0], "clone3 with set_tid");
		if (same > 0)
			end_as(same);
		prctl(PR_SET_PDEATHSIG, SIGKILL);
	}
	fexecve(program, args.data(), environ);
	child_fails(argv[0], "exec");
}

// The segment's whole contents, as many bytes as its size; nullopt when there is none.
inline std::optional<Bytes> read_segment()
{
	int id = shmget(KEY, 0, 0);
	if (id < 0)
		return std::nullopt;
	shmid_ds info{};
	void *address = shmat(id, nullptr, SHM_RDONLY);
	if (shmctl(id, IPC_STAT, &info) != 0 || address == reinterpret_cast<void *>(-1))
		throw std::runtime_error(std::string("cannot read the segment: ") + std::strerror(errno));
	Bytes contents(static_cast<const char *>(address), info.shm_segsz);
	shmdt(address);
	return contents;
}

// Stores one byte into the segment, as a Client stores its mark.
inline void store_byte(std::size_t offset, char byte)
{
	void *address = shmat(shmget(KEY, 0, 0), nullptr, 0);
	if (address == reinterpret_cast<void *>(-1))
		throw std::runtime_error(std::string("cannot attach the segment: ") + std::strerror(errno));
	static_cast<volatile char *>(address)[offset] = byte;
	shmdt(address);
}

// Nanoseconds the process has spent on a CPU since it started, to the nanosecond rather
// than the clock tick of /proc/PID/stat.
inline long long cpu_ns(pid_t pid)
{
	clockid_t clock{};
	timespec used{};
	if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
		throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
	return used.tv_sec * 1'000'000'000LL + used.tv_nsec;
}

// Seconds the process has spent on a CPU, to the clock tick, also once it has ended and
// while it is not yet reaped.
inline double cpu_seconds(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
	std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	std::size_t close = stat.rfind(") ");
	if (close == std::string::npos)
		throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
	// After the name: state, parent, group, session, terminal, its group, flags, four
	// counts of page faults, and then the user and system time in ticks.
	std::istringstream fields(stat.substr(close + 2));
	std::string skipped;
	for (int i = 0; i < 11; ++i)
		fields >> skipped;
	long long user = 0, system = 0;
	fields >> user >> system;
	return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How often the process has gone to sleep of its own accord since it started: a Server
// that polls once a second adds one a second.
inline long long sleeps(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string field;
	long long count = -1;
	while (status >> field)
		if (field == "voluntary_ctxt_switches:" && status >> count)
			return count;
	throw std::runtime_error("cannot read the context switches of process " + std::to_string(pid));
}

// A process as /proc/PID/stat shows it.
struct ProcessInfo {
	pid_t pid;
	pid_t parent;
	pid_t group;
	char state;
	std::string name;
};

// Every process that /proc shows now.
inline std::vector<ProcessInfo> processes()
{
	std::vector<ProcessInfo> all;
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		std::string pid = entry.path().filename();
		if (pid.find_first_not_of("0123456789") != std::string::npos)
			continue;
		// Read with read(2): a process that ends meanwhile fails the read (ESRCH), which
		// an ifstream would throw for.
		std::string stat;
		int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
		char buffer[1024];
		ssize_t n = fd < 0 ? -1 : read(fd, buffer, sizeof buffer);
		if (fd >= 0)
			close(fd);
		if (n > 0)
			stat.assign(buffer, static_cast<std::size_t>(n));
		// The name is in parentheses and may itself hold ") ": the fields follow the last.
		std::size_t open = stat.find(" ("), close = stat.rfind(") ");
		if (open == std::string::npos || close == std::string::npos)
			continue; // ended meanwhile
		ProcessInfo info{std::stoi(pid), 0, 0, '?', stat.substr(open + 2, close - open - 2)};
		std::istringstream fields(stat.substr(close + 2));
		fields >> info.state >> info.parent >> info.group;
		all.push_back(info);
	}
	return all;
}

// True once the segment holds exactly these bytes, false if it does not within the limit.
inline bool wait_for_segment(const Bytes &contents, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
	for (auto deadline = std::chrono::steady_clock::now() + limit;
	     std::chrono::steady_clock::now() < deadline;
	     std::this_thread::sleep_for(std::chrono::milliseconds(1)))
		if (read_segment() == contents)
			return true;
	return false;
}

} // namespace support
