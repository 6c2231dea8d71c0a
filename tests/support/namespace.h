// SPDX-License-Identifier: BSD-2-Clause
//
// A private IPC namespace for a test, so that it never touches the machine's own key,
// and what a test does where it cannot have one.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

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

} // namespace support
