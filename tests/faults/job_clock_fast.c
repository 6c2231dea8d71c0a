/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: the main job's monotonic clock runs JOB_CLOCK_FAST times as
 * fast as the kernel's from the job's first reading of it, so that a limit of many seconds
 * passes in a few; every other clock keeps its pace. Other programs, and the job without
 * the variable, are left alone.
 */
#include <stdlib.h>
#include <time.h>

#include "job.h"

typedef int gettime_function(clockid_t, struct timespec *);

int clock_gettime(clockid_t clock, struct timespec *time)
{
	union {
		void *symbol;
		gettime_function *function;
	} next;
	next.symbol = next_symbol("clock_gettime");
	static long long first = -1;
	const char *factor = getenv("JOB_CLOCK_FAST");
	int result = next.function(clock, time);
	if (result != 0 || clock != CLOCK_MONOTONIC || !factor || !is_job())
		return result;
	long long now = time->tv_sec * 1000000000LL + time->tv_nsec;
	if (first < 0)
		first = now;
	now = first + (now - first) * atoll(factor);
	time->tv_sec = (time_t)(now / 1000000000LL);
	time->tv_nsec = (long)(now % 1000000000LL);
	return 0;
}
