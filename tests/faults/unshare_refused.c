/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: unshare is refused, as under a container's seccomp profile or
 * a distribution's restriction on user namespaces, so that the tests' handling of a
 * machine without private IPC namespaces can be tried on one that has them.
 */
#include <errno.h>
#include <sched.h>

int unshare(int flags)
{
	(void)flags;
	errno = EPERM;
	return -1;
}
