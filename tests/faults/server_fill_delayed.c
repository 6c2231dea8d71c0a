/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: holds up the program named Server around attaching the
 * segment, as a loaded machine or an operator can, so that its fill comes late. DELAY_FILL
 * says how:
 *   "spin SECONDS"    after attaching, keeps it running, as a preempted process stays
 *                     runnable, before its fill;
 *   "sleep SECONDS"   after attaching, puts it to sleep before its fill;
 *   "before SECONDS"  puts it to sleep before it attaches;
 *   "stuck SECONDS"   after attaching, holds it in an uninterruptible sleep (state D), as
 *                     a wait for a slow disk does, before its fill: it waits for a child
 *                     of clone's CLONE_VFORK that sleeps;
 *   "stop"            after attaching, stops it with SIGSTOP.
 */
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>

#include "faults.h"

static double now(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* A vfork child's body: sleeps as long as its argument says. */
static int sleep_for(void *pause)
{
	return nanosleep(pause, NULL);
}

/* The seconds of DELAY_FILL when it names this mode (0 for "stop"), -1 otherwise. */
static long delay(const char *mode)
{
	const char *how = getenv("DELAY_FILL");
	size_t length = strlen(mode);
	if (!is_program("Server") || !how || strncmp(how, mode, length) != 0 ||
	    (how[length] != ' ' && how[length] != '\0'))
		return -1;
	return strtol(how + length, NULL, 10);
}

void *shmat(int shmid, const void *address, int flags)
{
	NEXT(shmat);
	long before = delay("before");
	if (before >= 0)
		sleep((unsigned)before);
	void *attached = next.function(shmid, address, flags);

	int saved = errno;
	long sleeping = delay("sleep");
	long spinning = delay("spin");
	long stuck = delay("stuck");
	if (sleeping >= 0) {
		sleep((unsigned)sleeping);
	} else if (spinning >= 0) {
		double end = now() + (double)spinning;
		while (now() < end)
			;
	} else if (stuck >= 0) {
		/* The parent of a vfork child is in state D until the child ends. */
		static char stack[64 * 1024];
		struct timespec pause = {stuck, 0};
		pid_t child =
			clone(sleep_for, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &pause);
		if (child > 0)
			waitpid(child, NULL, 0);
	} else if (delay("stop") >= 0) {
		raise(SIGSTOP);
	}
	errno = saved;
	return attached;
}
