/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: the program named Server exits with the status SERVER_STATUS
 * gives instead of its own.
 */
#include <stdlib.h>
#include <unistd.h>

#include "server.h"

void exit(int status)
{
	const char *replaced = getenv("SERVER_STATUS");
	if (is_server() && replaced)
		status = atoi(replaced);
	next_exit()(status);
	_exit(status); /* not reached: the real exit does not return */
}
