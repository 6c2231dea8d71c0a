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

/* `with`, the six arguments after LAST of a call to syscall(2), through which the job makes
 * the calls that the C library does not wrap, or of prctl(2), as their wrapper reads them. */
#define ARGUMENTS(last)                                                                                      \
	long with[6];                                                                                        \
	va_list list;                                                                                        \
	va_start(list, last);                                                                                \
	for (int i = 0; i < 6; ++i)                                                                          \
		with[i] = va_arg(list, long);                                                                \
	va_end(list)

/* The next syscall(2), with the arguments that its wrapper read. */
static inline long next_syscall(long number, const long with[6])
{
	NEXT(syscall);
	return next.function(number, with[0], with[1], with[2], with[3], with[4], with[5]);
}

#endif
