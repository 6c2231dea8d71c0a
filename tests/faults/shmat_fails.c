/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: every shmat is passed on with a bad identifier, which the
 * kernel refuses, so the programs' "Shmat" path can be reached without breaking the system.
 */
#include <sys/shm.h>

#include "faults.h"

void *shmat(int shmid, const void *address, int flags)
{
	NEXT(shmat);
	(void)shmid;
	return next.function(-1, address, flags);
}
