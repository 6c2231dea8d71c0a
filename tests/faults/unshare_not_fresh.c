/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: unshare gives no fresh IPC namespace, so that the tests'
 * refusal of one that is not theirs alone can be tried on a machine that gives fresh ones.
 * UNSHARE_NOT_FRESH says how:
 *   "same"   unshare(CLONE_NEWIPC) succeeds and does nothing: the process stays where it was;
 *   "keyed"  the new namespace already holds a segment under key 5678, as one that another
 *            test had entered first would.
 */
#include <dlfcn.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>

typedef int unshare_function(int);

int unshare(int flags)
{
	union {
		void *symbol;
		unshare_function *function;
	} real;
	real.symbol = dlsym(RTLD_NEXT, "unshare");
	const char *how = getenv("UNSHARE_NOT_FRESH");
	if (!how || !(flags & CLONE_NEWIPC))
		return real.function(flags);
	if (strcmp(how, "same") == 0)
		return 0;
	int done = real.function(flags);
	if (done == 0 && strcmp(how, "keyed") == 0 && shmget(5678, 27, IPC_CREAT | 0600) < 0)
		return -1;
	return done;
}
