/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: unshare does nothing and reports success, as a broken
 * sandbox's stand-in might, so that the check that a private IPC namespace is really a
 * new one can be seen to fail.
 */
#include <sched.h>

int unshare(int flags)
{
	(void)flags;
	return 0;
}
