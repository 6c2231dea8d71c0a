// SPDX-License-Identifier: BSD-2-Clause
//
// Client: prints the text that Server left in the shared segment, and a newline, then
// stores the mark in its first byte to tell Server the text was delivered. Never creates
// the segment. Exits 0 once the text is out and the mark stored; 1 when it cannot open or
// attach the segment ("Shmid!" or "Shmat") or write the text, and then stores no mark.
#include <cstdio>
#include <cstdlib>

#include "segment.h"

int main()
{
	volatile char *segment = attach_segment(false);

	// The text ends at the first zero byte, and never runs past the segment's last byte: a
	// segment that some other program filled without a zero is printed whole. Each byte is
	// read once, so a fill running meanwhile cannot make us print a byte we did not test.
	for (std::size_t offset = 0; offset < SEGMENT_SIZE; ++offset) {
		char byte = segment[offset];
		if (byte == '\0')
			break;
		std::putchar(static_cast<unsigned char>(byte));
	}
	std::putchar('\n');

	// The mark tells Server the text was delivered, so the text must be out before it is
	// stored. When it could not be written (a full disk, a closed stdout) no mark is
	// stored: Server keeps waiting and the next Client delivers. The error indicator is
	// read first: a write that failed on a line-buffered stdout (a terminal) dropped the
	// buffer, so neither a flush nor the close reports it again. The close catches errors
	// that some file systems, NFS among them, report only then.
	bool failed = std::ferror(stdout) != 0;
	if (std::fclose(stdout) == EOF || failed)
		std::exit(1);

	segment[0] = ACK_MARK;
	std::exit(0);
}
