/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: holds up the program named Server between attaching the
 * segment and filling it, as a loaded machine can. DELAY_FILL says how and how long:
 * "spin SECONDS" keeps it running, as a preempted process stays runnable; "sleep SECONDS"
 * puts it to sleep. Other programs, and Server without DELAY_FILL, are left alone.
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

typedef void *attach_function(int, const void *, int);

static double now(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void *shmat(int shmid, const void *address, int flags)
{
	union {
		void *symbol;
		attach_function *function;
	} real;
	real.symbol = dlsym(RTLD_NEXT, "shmat");
	void *attached = real.function(shmid, address, flags);

	const char *delay = getenv("DELAY_FILL");
	if (strcmp(program_invocation_short_name, "Server") != 0 || !delay)
		return attached;
	int sleeping = strncmp(delay, "sleep ", 6) == 0;
	if (!sleeping && strncmp(delay, "spin ", 5) != 0)
		return attached;
	unsigned seconds = (unsigned)strtoul(strchr(delay, ' ') + 1, NULL, 10);

	int saved = errno;
	if (sleeping) {
		sleep(seconds);
	} else {
		double end = now() + seconds;
		while (now() < end)
			;
	}
	errno = saved;
	return attached;
}
