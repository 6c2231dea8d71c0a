/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: time runs JOB_CLOCK_FAST times as fast for the main job as
 * for the kernel, from the job's first reading of the monotonic clock: that clock, and its
 * waits for a signal (rt_sigtimedwait through syscall(2)), which end as much sooner, so
 * that a limit of many seconds passes in a few; every other clock keeps its pace.
 */
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>

#include "faults.h"

int clock_gettime(clockid_t clock, struct timespec *time)
{
	NEXT(clock_gettime);
	static long long first = -1;
	const char *factor = getenv("JOB_CLOCK_FAST");
	int result = next.function(clock, time);
	if (result != 0 || clock != CLOCK_MONOTONIC || !factor || !is_program("handoff_job"))
		return result;
	long long now = time->tv_sec * 1000000000LL + time->tv_nsec;
	if (first < 0)
		first = now;
	now = first + (now - first) * atoll(factor);
	time->tv_sec = (time_t)(now / 1000000000LL);
	time->tv_nsec = (long)(now % 1000000000LL);
	return 0;
}

long syscall(long number, ...)
{
	ARGUMENTS(number);
	const char *factor = getenv("JOB_CLOCK_FAST");
	long long by = factor ? atoll(factor) : 0;
	struct timespec *timeout = (struct timespec *)with[2];
	if (number == SYS_rt_sigtimedwait && by > 0 && is_program("handoff_job") && timeout) {
		long long ns = (timeout->tv_sec * 1000000000LL + timeout->tv_nsec) / by;
		timeout->tv_sec = (time_t)(ns / 1000000000LL);
		timeout->tv_nsec = (long)(ns % 1000000000LL);
	}
	return next_syscall(number, with);
}
