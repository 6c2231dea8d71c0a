/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: close_range fails with ENOSYS in the main job, as on Linux
 * before 5.11, which has no CLOSE_RANGE_CLOEXEC (5.9 to 5.10 refuse the flag with EINVAL).
 * The job calls it through syscall(2), which this wraps; other calls pass on. Other
 * programs, and the job without JOB_CLOSE_RANGE_MISSING, are left alone.
 */
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "job.h"

typedef long syscall_function(long, long, long, long, long, long, long);

long syscall(long number, ...)
{
	union {
		void *symbol;
		syscall_function *function;
	} next;
	next.symbol = next_symbol("syscall");
	va_list arguments;
	va_start(arguments, number);
	long a[6];
	for (int i = 0; i < 6; ++i)
		a[i] = va_arg(arguments, long);
	va_end(arguments);
	if (number == SYS_close_range && getenv("JOB_CLOSE_RANGE_MISSING") && is_job()) {
		errno = ENOSYS;
		return -1;
	}
	return next.function(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
