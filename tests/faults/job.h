/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What the fault libraries that change the main job share: they leave every other
 * program alone, its Server, Client, shell and sleep.
 */
#ifndef FAULTS_JOB_H
#define FAULTS_JOB_H

#include <dlfcn.h>
#include <errno.h>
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

#endif
