// SPDX-License-Identifier: BSD-2-Clause
//
// A private IPC namespace, so that nothing run in it touches the machine's key 5678, and why
// where none can be had: the one home of how, for the fixture and for private_ipc.cpp.
#pragma once

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "segment.h"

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

inline std::string first_line(const char *path)
{
	std::ifstream file(path);
	std::string line;
	std::getline(file, line);
	return line;
}

// What makes the kernel refuse this process a user namespace, as far as it can tell.
inline std::string why_no_user_namespace()
{
	if (geteuid() == 0)
		return "root, but without CAP_SYS_ADMIN here (a container that withholds it?)";
	// In a chroot the root is no mount point: no line of mountinfo has "/" as its fifth field.
	std::ifstream file("/proc/self/mountinfo");
	std::string mounts((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	if (!std::regex_search(mounts, std::regex("(^|\n)(\\S+ ){4}/ ")))
		return "in a chroot (its root is no mount point), where the kernel refuses a user namespace";
	if (first_line("/proc/sys/user/max_user_namespaces") == "0")
		return "user namespaces are turned off (sysctl user.max_user_namespaces is 0)";
	if (first_line("/proc/sys/kernel/unprivileged_userns_clone") == "0")
		return "user namespaces are for root only (sysctl kernel.unprivileged_userns_clone is 0)";
	if (first_line("/proc/sys/kernel/apparmor_restrict_unprivileged_userns") == "1")
		return "AppArmor restricts user namespaces (apparmor_restrict_unprivileged_userns is 1)";
	return "not root, and no user namespace may be made here";
}

// Moves this process, and so all it starts from now on, into a new IPC namespace: directly with
// CAP_SYS_ADMIN, otherwise inside a new user namespace that maps our own ids, so that what it
// starts runs as us, without capabilities. Returns why not, or "" once in another one, without key 5678.
inline std::string enter_private_ipc_namespace()
{
	ino_t outside = ipc_namespace();
	if (unshare(CLONE_NEWIPC) != 0) {
		if (errno != EPERM)
			return std::string("unshare(CLONE_NEWIPC): ") + std::strerror(errno);
		std::string uid = std::to_string(geteuid());
		std::string gid = std::to_string(getegid());
		if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) {
			std::string refused = std::strerror(errno); // before the look around
			return "no private IPC namespace: unshare(CLONE_NEWIPC) needs CAP_SYS_ADMIN, and a "
			       "user namespace was refused: " +
			       refused + " (" + why_no_user_namespace() + ")";
		}
		try {
			write_file("/proc/self/setgroups", "deny");
			write_file("/proc/self/uid_map", uid + ' ' + uid + " 1");
			write_file("/proc/self/gid_map", gid + ' ' + gid + " 1");
		} catch (const std::exception &e) {
			return std::string("user namespace without id maps: ") + e.what();
		}
	}
	if (ipc_namespace() == outside || shmget(KEY, 0, 0) >= 0)
		return "no private IPC namespace: still in the one we were in, or in one that has key 5678";
	return "";
}

} // namespace support
