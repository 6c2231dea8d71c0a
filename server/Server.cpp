// SPDX-License-Identifier: BSD-2-Clause
//
// Server: creates or reuses the shared segment, writes the letters "a" to "z" into it and
// waits, reading its first byte once a second, until a Client has stored the mark there.
// Prints nothing unless it cannot open or attach the segment ("Shmid!" or "Shmat"). It
// always exits 1, after a completed hand-off too: callers rely on that status.
#include <cstdlib>

#include <unistd.h>

#include "segment.h"

int main()
{
	volatile char *segment = attach_segment(true);

	volatile char *position = segment;
	for (char letter = 'a'; letter <= 'z'; ++letter)
		*position++ = letter;

	// The mark is stored by another process, so every read must go to the shared memory:
	// through the volatile pointer the compiler can neither keep offset 0 in a register nor
	// lift the read out of the loop. A mark left by an earlier hand-off was overwritten by
	// the fill above, so only a new acknowledgement ends the wait.
	while (segment[0] != ACK_MARK)
		sleep(1);

	std::exit(1);
}
