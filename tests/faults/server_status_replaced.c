/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test-only preload library: the program named Server exits with the status SERVER_STATUS
 * gives instead of its own.
 */
#include <stdlib.h>

#include "faults.h"

void exit(int status)
{
	NEXT(exit);
	const char *replaced = getenv("SERVER_STATUS");
	if (is_program("Server") && replaced)
		status = atoi(replaced);
	next.function(status);
	_exit(status); /* not reached: the real exit does not return */
}
