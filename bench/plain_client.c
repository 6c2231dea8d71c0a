/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The floor for Client's start-up: a plain C program making the same system calls and
 * the same stores, with the protocol's constants from its header, and nothing of C++
 * linked in. Only the benchmark runs it.
 */
#include <stdio.h>
#include <stdlib.h>

#include "segment.h"

int main(void)
{
	int id = shmget(SEGMENT_KEY, SEGMENT_SIZE, SEGMENT_MODE);
	if (id < 0) {
		printf("Shmid!");
		exit(1);
	}
	volatile char *segment = shmat(id, NULL, 0);
	if (segment == (void *)-1) {
		printf("Shmat");
		exit(1);
	}
	for (size_t offset = 0; offset < SEGMENT_SIZE && segment[offset] != '\0'; ++offset)
		putchar((unsigned char)segment[offset]);
	putchar('\n');
	int failed = ferror(stdout);
	if (fclose(stdout) == EOF || failed)
		exit(1);
	segment[0] = ACK_MARK;
	exit(0);
}
