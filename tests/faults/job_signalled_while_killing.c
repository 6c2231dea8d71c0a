/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: the main job is sent the signal numbered
 * JOB_SIGNALLED_WHILE_KILLING as it first kills a process with SIGKILL, as a signal may
 * come in the midst of its clean-up.
 */
#include <signal.h>
#include <stdlib.h>

#include "faults.h"

int kill(pid_t pid, int signo)
{
	NEXT(kill);
	static int sent = 0;
	const char *number = getenv("JOB_SIGNALLED_WHILE_KILLING");
	if (number && is_program("handoff_job") && signo == SIGKILL && pid > 0 && !sent) {
		sent = 1;
		next.function(getpid(), atoi(number));
	}
	return next.function(pid, signo);
}
