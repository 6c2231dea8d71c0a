/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: holds up the program named Server between attaching the
 * segment and filling it, as a loaded machine or an operator can, so that its fill comes
 * late. DELAY_FILL says how:
 *   "spin SECONDS"    keeps it running, as a preempted process stays runnable;
 *   "sleep SECONDS"   puts it to sleep;
 *   "stuck SECONDS"   holds it in an uninterruptible sleep (state D), as a wait for a slow disk does;
 *   "stop"            stops it with SIGSTOP;
 *   "before SECONDS"  puts it to sleep before it attaches instead.
 */
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>

#include "faults.h"

/* A vfork child's body: sleeps as long as its argument says. */
static int sleep_for(void *pause)
{
	return nanosleep(pause, NULL);
}

void *shmat(int shmid, const void *address, int flags)
{
	NEXT(shmat);
	const char *how = getenv("DELAY_FILL");
	char mode[8] = "";
	unsigned seconds = 0;
	if (how && is_program("Server"))
		// NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling)
		sscanf(how, "%7s %u", mode, &seconds);
	if (strcmp(mode, "before") == 0)
		sleep(seconds);
	void *attached = next.function(shmid, address, flags);

	int saved = errno;
	if (strcmp(mode, "sleep") == 0) {
		sleep(seconds);
	} else if (strcmp(mode, "spin") == 0) {
		struct timespec end, now;
		clock_gettime(CLOCK_MONOTONIC, &end);
		end.tv_sec += seconds;
		do
			clock_gettime(CLOCK_MONOTONIC, &now);
		while (now.tv_sec < end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec < end.tv_nsec));
	} else if (strcmp(mode, "stuck") == 0) {
		/* The parent of a vfork child is in state D until the child ends. */
		static char stack[64 * 1024];
		struct timespec pause = {seconds, 0};
		pid_t child =
			clone(sleep_for, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &pause);
		if (child > 0)
			waitpid(child, NULL, 0);
	} else if (strcmp(mode, "stop") == 0) {
		raise(SIGSTOP);
	}
	errno = saved;
	return attached;
}
