/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: every shmat fails as the kernel's does for a bad identifier,
 * so the programs' "Shmat" path can be reached without breaking the system.
 */
#include <errno.h>
#include <sys/shm.h>

void *shmat(int shmid, const void *address, int flags)
{
	(void)shmid;
	(void)address;
	(void)flags;
	errno = EINVAL;
	return (void *)-1;
}
