/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What the fault libraries share. Each wraps a call and passes it on to the next
 * definition, another library's or the C library's own; one that breaks a program by name
 * leaves every other alone (the main job's Client, shell and sleep), and that one too
 * while its variable is unset.
 */
#ifndef FAULTS_H
#define FAULTS_H

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

/* `next`, the next definition of the function NAME. */
#define NEXT(name)                                                                                           \
	union {                                                                                              \
		void *symbol;                                                                                \
		__typeof__(name) *function;                                                                  \
	} next = {dlsym(RTLD_NEXT, #name)}

static inline int is_program(const char *name)
{
	return strcmp(program_invocation_short_name, name) == 0;
}

/* The six arguments of a call to syscall(2), through which the job makes the calls that the
 * C library does not wrap, or of prctl(2), as a wrapper of either reads them. */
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

/* The next syscall(2), with the arguments that its wrapper read. */
static inline long next_syscall(long number, struct arguments with)
{
	NEXT(syscall);
	return next.function(number, with.a[0], with.a[1], with.a[2], with.a[3], with.a[4], with.a[5]);
}

#endif
