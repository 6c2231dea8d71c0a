/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: the program named Server sleeps SERVER_LINGER seconds in its
 * exit, once it has found the mark, so that it ends that much after the Client.
 */
#include <stdlib.h>
#include <unistd.h>

#include "server.h"

void exit(int status)
{
	const char *seconds = getenv("SERVER_LINGER");
	if (is_server() && seconds)
		sleep((unsigned)atoi(seconds));
	next_exit()(status);
	_exit(status); /* not reached: the real exit does not return */
}
