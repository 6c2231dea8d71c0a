/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What the fault libraries that change the main job share: they leave every other
 * program alone, its Server, Client, shell and sleep.
 */
#ifndef FAULTS_JOB_H
#define FAULTS_JOB_H

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>

static inline int is_job(void)
{
	return strcmp(program_invocation_short_name, "handoff_job") == 0;
}

/* The next definition of a function, another library's or the C library's own. */
static inline void *next_symbol(const char *name)
{
	return dlsym(RTLD_NEXT, name);
}

/* The six arguments of a call to syscall(2), which the job makes for the calls that the C
 * library does not wrap, as a wrapper of it reads them. */
struct arguments {
	long a[6];
};

static inline struct arguments read_arguments(va_list list)
{
	struct arguments read;
	for (int i = 0; i < 6; ++i)
		read.a[i] = va_arg(list, long);
	return read;
}

/* The next syscall(2): the C library's, or another fault library's. */
static inline long next_syscall(long number, struct arguments with)
{
	union {
		void *symbol;
		long (*function)(long, long, long, long, long, long, long);
	} next;
	next.symbol = next_symbol("syscall");
	return next.function(number, with.a[0], with.a[1], with.a[2], with.a[3], with.a[4], with.a[5]);
}

#endif
