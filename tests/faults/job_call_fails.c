/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: the call of the main job that JOB_CALL_FAILS names fails, as the
 * kernel can make it fail: a function below by its name, prctl by its option's, "children" (the open
 * of its children's list, as on a kernel without CONFIG_PROC_CHILDREN), "maps" (the open of a child's
 * maps), "maps refused" (as for a program file its user may not read), "kill" (of a process named
 * sleep, as for one that made itself another user's), or "stuck" (a kill of a process named sleep is
 * taken, but it goes on, as one in an uninterruptible sleep does for a while).
 */
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include "faults.h"

/* True when the call named fails here, errno then set to `error`. */
static int fails(const char *call, int error)
{
	const char *named = getenv("JOB_CALL_FAILS");
	if (!named || strcmp(named, call) != 0 || !is_program("handoff_job"))
		return 0;
	errno = error;
	return 1;
}

/* The call NAME, which fails with ERROR where JOB_CALL_FAILS names it. */
#define FAILING(type, name, parameters, arguments, error)                                                    \
	type name parameters                                                                                 \
	{                                                                                                    \
		NEXT(name);                                                                                  \
		return fails(#name, error) ? -1 : next.function arguments;                                   \
	}

FAILING(pid_t, fork, (void), (), EAGAIN)
FAILING(int, pipe2, (int ends[2], int flags), (ends, flags), EMFILE)
FAILING(int, memfd_create, (const char *label, unsigned flags), (label, flags), EMFILE)
FAILING(int, dup2, (int from, int to), (from, to), EBADF)

int prctl(int option, ...)
{
	NEXT(prctl);
	ARGUMENTS(option);
	if ((option == PR_SET_CHILD_SUBREAPER && fails("PR_SET_CHILD_SUBREAPER", EINVAL)) ||
	    (option == PR_SET_PDEATHSIG && fails("PR_SET_PDEATHSIG", EINVAL)))
		return -1;
	return next.function(option, with[0], with[1], with[2], with[3]);
}

int open(const char *path, int flags, ...)
{
	NEXT(open);
	va_list list;
	va_start(list, flags);
	int mode = (flags & O_CREAT) ? va_arg(list, int) : 0;
	va_end(list);
	if ((fnmatch("*/children", path, 0) == 0 && fails("children", ENOENT)) ||
	    (fnmatch("*/maps", path, 0) == 0 && (fails("maps", EIO) || fails("maps refused", EACCES))))
		return -1;
	return next.function(path, flags, mode);
}

int kill(pid_t pid, int signo)
{
	NEXT(kill);
	char path[64], name[16] = "";
	// NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling): bounded
	snprintf(path, sizeof path, "/proc/%d/comm", (int)pid);
	FILE *comm = pid > 0 ? fopen(path, "r") : NULL;
	if (comm) {
		(void)!fgets(name, sizeof name, comm);
		fclose(comm);
	}
	if (strcmp(name, "sleep\n") == 0 && fails("kill", EPERM))
		return -1;
	if (strcmp(name, "sleep\n") == 0 && fails("stuck", 0))
		return 0;
	return next.function(pid, signo);
}
