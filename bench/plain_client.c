/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The floor for Client's start-up: a plain C program making the same system calls and
 * the same stores, with nothing of C++ linked in. Only the benchmark runs it.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/shm.h>

int main(void)
{
	int id = shmget(5678, 27, 0666);
	if (id < 0) {
		printf("Shmid!");
		exit(1);
	}
	volatile char *segment = shmat(id, NULL, 0);
	if (segment == (void *)-1) {
		printf("Shmat");
		exit(1);
	}
	for (int offset = 0; offset < 27 && segment[offset] != '\0'; ++offset)
		putchar((unsigned char)segment[offset]);
	putchar('\n');
	int failed = ferror(stdout);
	if (fclose(stdout) == EOF || failed)
		exit(1);
	segment[0] = '*';
	exit(0);
}
