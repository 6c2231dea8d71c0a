/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: closing standard output fails with EIO, as on a file system
 * that reports a failed write only when the file is closed (NFS among them). The C library's
 * fclose calls close(2) internally, out of a preload's reach, so fclose itself is wrapped.
 */
#include <stdio.h>

#include "faults.h"

int fclose(FILE *stream)
{
	NEXT(fclose);
	int closed = next.function(stream);
	if (stream != stdout || closed != 0)
		return closed;
	errno = EIO;
	return EOF;
}
