/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: unshare gives no fresh IPC namespace, so that the tests'
 * refusal of one that is not theirs alone can be tried on a machine that gives fresh ones.
 * UNSHARE_NOT_FRESH says how:
 *   "same"   unshare(CLONE_NEWIPC) succeeds and does nothing: the process stays where it was;
 *   "keyed"  the new namespace already holds a segment under key 5678, as one that another
 *            test had entered first would.
 */
#include <sched.h>
#include <stdlib.h>
#include <sys/shm.h>

#include "faults.h"

int unshare(int flags)
{
	NEXT(unshare);
	const char *how = flags & CLONE_NEWIPC ? getenv("UNSHARE_NOT_FRESH") : NULL;
	if (how && strcmp(how, "same") == 0)
		return 0;
	int done = next.function(flags);
	if (done == 0 && how && strcmp(how, "keyed") == 0 && shmget(5678, 27, IPC_CREAT | 0600) < 0)
		return -1;
	return done;
}
