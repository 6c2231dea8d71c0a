/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What the fault libraries that hold up or change Server share: they leave every other
 * program alone, as the main job's Client, shell and sleep, and Server too where their
 * variable is unset; and those that wrap exit pass on to the next exit, another library's
 * or the C library's own.
 */
#ifndef FAULTS_SERVER_H
#define FAULTS_SERVER_H

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

static inline int is_server(void)
{
	return strcmp(program_invocation_short_name, "Server") == 0;
}

typedef void exit_function(int);

static inline exit_function *next_exit(void)
{
	union {
		void *symbol;
		exit_function *function;
	} next;
	next.symbol = dlsym(RTLD_NEXT, "exit");
	return next.function;
}

#endif
