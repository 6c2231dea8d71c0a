/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: closing standard output fails with EIO, as on a file system
 * that reports a failed write only when the file is closed (NFS among them). The C
 * library's fclose calls close(2) internally, out of a preload's reach, so fclose itself
 * is wrapped: on stdout it closes the stream and then reports the error.
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>

typedef int close_function(FILE *);

int fclose(FILE *stream)
{
	union {
		void *symbol;
		close_function *function;
	} real;
	real.symbol = dlsym(RTLD_NEXT, "fclose");
	int closed = real.function(stream);
	if (stream != stdout || closed != 0)
		return closed;
	errno = EIO;
	return EOF;
}
