// SPDX-License-Identifier: BSD-2-Clause
//
// What the benchmark's own measurements share, and the headers for it that they include: an
// end with its reason, and a process's use of the CPU read from outside, which no tool takes
// from a process that only a signal ends.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

// Ends the benchmark, saying why, unless `ok`.
inline void check(bool ok, const std::string &why)
{
	if (ok)
		return;
	std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
	std::exit(1);
}

// The process's CPU time so far in ms (its CPU clock) and its wake-ups (voluntary context
// switches), read before it is reaped.
inline std::vector<double> usage_of(pid_t pid)
{
	clockid_t clock{};
	timespec used{};
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string field;
	double wakeups = -1;
	while (status >> field && !(field == "voluntary_ctxt_switches:" && status >> wakeups)) {
	}
	check(clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &used) == 0 && wakeups >= 0,
	      "cannot read the CPU time and context switches of process " + std::to_string(pid));
	return {static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6, wakeups};
}
