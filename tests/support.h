// What the tests and the benchmark share: a private IPC namespace to run in, starting the
// programs, and reading and writing the segment from outside them.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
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
	struct stat st {};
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

// Starts argv[0] with stdin from /dev/null, stdout on `out` (closed when `out` is -1) and
// stderr on `err`, with the given variables added to the environment.
inline pid_t spawn(const std::vector<std::string> &argv, int out, int err,
		   const std::vector<std::pair<const char *, const char *>> &environment = {})
{
	std::vector<char *> args;
	args.reserve(argv.size() + 1);
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);

	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
	if (pid == 0) {
		dup2(open("/dev/null", O_RDONLY), 0);
		if (out < 0)
			close(1);
		else
			dup2(out, 1);
		dup2(err, 2);
		for (const auto &[name, value] : environment)
			setenv(name, value, 1);
		execv(args[0], args.data());
		_exit(127);
	}
	return pid;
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
	std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
	long long ns = -1;
	if (!(schedstat >> ns))
		throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
	return ns;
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
