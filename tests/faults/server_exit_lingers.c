/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: the program named Server sleeps SERVER_LINGER seconds in its
 * exit, once it has found the mark, so that it ends that much after the Client.
 */
#include <stdlib.h>

#include "faults.h"

void exit(int status)
{
	NEXT(exit);
	const char *seconds = getenv("SERVER_LINGER");
	if (is_program("Server") && seconds)
		sleep((unsigned)atoi(seconds));
	next.function(status);
	_exit(status); /* not reached: the real exit does not return */
}
