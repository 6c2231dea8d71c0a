// SPDX-License-Identifier: BSD-2-Clause
//
// private_ipc: runs a command in a private IPC namespace, had as the tests have theirs
// (namespace.h), for the benchmark and the package's checks: it execs the command with nothing
// else changed, or says in one line on stderr why it cannot and exits 77; 127 when the command
// cannot be run.
//
// usage: private_ipc COMMAND [ARGUMENT...]
#include <cstdio>

#include <unistd.h>

#include "namespace.h"

int main(int argc, char *argv[])
{
	if (argc < 2) {
		std::fputs("usage: private_ipc COMMAND [ARGUMENT...]\n", stderr);
		return 2;
	}
	std::string why = support::enter_private_ipc_namespace();
	if (!why.empty()) {
		std::fprintf(stderr, "private_ipc: %s\n", why.c_str());
		return 77;
	}
	execvp(argv[1], argv + 1);
	std::fprintf(stderr, "private_ipc: %s: %s\n", argv[1], std::strerror(errno));
	return 127;
}
