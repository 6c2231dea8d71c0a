// SPDX-License-Identifier: BSD-2-Clause
//
// What /proc and the kernel's clocks tell of other processes: which run, their state, and the
// time they have spent; processes() is the one look at which run.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "spawn.h"

namespace support {

// Seconds the process has spent on a CPU, also once it has ended and while it is not yet reaped.
inline double cpu_seconds(pid_t pid)
{
	clockid_t clock{};
	timespec used{};
	if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
		throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
	return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// A field of /proc/PID/status, such as "SigIgn", as it shows it.
inline std::string status_field(pid_t pid, const std::string &name)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(status, line);)
		if (line.starts_with(name + ":\t"))
			return line.substr(name.size() + 2);
	throw std::runtime_error("no " + name + " in /proc/" + std::to_string(pid) + "/status");
}

// How often the process has gone to sleep of its own accord since it started: a Server that
// polls once a second adds one a second.
inline long long sleeps(pid_t pid)
{
	return std::stoll(status_field(pid, "voluntary_ctxt_switches"));
}

// What a process started with of its caller's: the signals it ignores and blocks (bit N - 1
// for signal N, as /proc/PID/status gives them), and its open descriptors, in order.
struct Inherited {
	unsigned long long ignored = 0;
	unsigned long long blocked = 0;
	std::vector<int> descriptors{};
};

inline Inherited inherited(pid_t pid)
{
	Inherited state{std::stoull(status_field(pid, "SigIgn"), nullptr, 16),
			std::stoull(status_field(pid, "SigBlk"), nullptr, 16)};
	for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
		state.descriptors.push_back(std::stoi(entry.path().filename()));
	std::sort(state.descriptors.begin(), state.descriptors.end());
	return state;
}

// A process as /proc/PID/stat shows it.
struct ProcessInfo {
	pid_t pid;
	pid_t parent;
	pid_t group;
	char state;
	std::string name;
};

// Which processes a test asks /proc for: each field that is set must hold.
struct Wanted {
	pid_t pid = 0;               // this one
	pid_t parent = 0;            // a child of this one
	pid_t group = 0;             // in this process group
	const char *name = nullptr;  // by this name
	char state = 0;              // in this state: 'S' asleep, 'T' stopped, 'Z' a zombie
	bool zombies = true;         // zombies too
	std::vector<pid_t> spared{}; // but these
};

// The processes that /proc shows now, as `wanted` asks.
inline std::vector<ProcessInfo> processes(const Wanted &wanted = {})
{
	std::vector<std::string> pids;
	if (wanted.pid != 0)
		pids.push_back(std::to_string(wanted.pid));
	else
		for (const auto &entry : std::filesystem::directory_iterator("/proc"))
			if (std::string pid = entry.path().filename();
			    pid.find_first_not_of("0123456789") == std::string::npos)
				pids.push_back(pid);
	std::vector<ProcessInfo> found;
	for (const std::string &pid : pids) {
		// Read with read(2): a process that ends meanwhile fails the read (ESRCH), which an
		// ifstream would throw for.
		int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
		std::string stat = fd < 0 ? "" : read_all(fd);
		close(fd);
		// The name is in parentheses and may itself hold ") ": the fields follow the last.
		std::size_t open = stat.find(" ("), close = stat.rfind(") ");
		if (open == std::string::npos || close == std::string::npos)
			continue; // ended meanwhile
		ProcessInfo p{std::stoi(pid), 0, 0, '?', stat.substr(open + 2, close - open - 2)};
		std::istringstream(stat.substr(close + 2)) >> p.state >> p.parent >> p.group;
		if ((wanted.parent == 0 || p.parent == wanted.parent) &&
		    (wanted.group == 0 || p.group == wanted.group) &&
		    (!wanted.name || p.name == wanted.name) &&
		    (wanted.state == 0 || p.state == wanted.state) && (wanted.zombies || p.state != 'Z') &&
		    std::find(wanted.spared.begin(), wanted.spared.end(), p.pid) == wanted.spared.end())
			found.push_back(p);
	}
	return found;
}

// The processes as " NAME(PID)" each, for a message; "" for none.
inline std::string listed(const std::vector<ProcessInfo> &found)
{
	std::string list;
	for (const ProcessInfo &p : found)
		list += ' ' + p.name + '(' + std::to_string(p.pid) + ')';
	return list;
}

} // namespace support
