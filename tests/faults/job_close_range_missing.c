/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: with JOB_CLOSE_RANGE_MISSING set, close_range fails with ENOSYS
 * in the main job, as on Linux before 5.11, which has no CLOSE_RANGE_CLOEXEC (5.9 to 5.10
 * refuse the flag with EINVAL). The job calls it through syscall(2), which this wraps.
 */
#include <stdlib.h>
#include <sys/syscall.h>

#include "faults.h"

long syscall(long number, ...)
{
	ARGUMENTS(number);
	if (number == SYS_close_range && getenv("JOB_CLOSE_RANGE_MISSING") && is_program("handoff_job")) {
		errno = ENOSYS;
		return -1;
	}
	return next_syscall(number, with);
}
