// SPDX-License-Identifier: BSD-2-Clause
//
// The segment protocol that Server and Client share, and the only thing they share: the
// constants, the byte layout and attach_segment. For the segment's users, handoff(7) (the
// page beside this header) describes it and the hand-off: what a reused segment keeps, how
// long the segment lasts, and what can go wrong.
//
// Byte layout, as offsets from the attached address:
//
//   offset   0     1 .. 25     26
//          +-----+-----------+-----+
//          | a/* | b ... z   | \0  |
//          +-----+-----------+-----+
//
//   0       "a" after Server's fill; ACK_MARK once Client has printed the text
//   1..25   "b" to "z", written by Server in ascending order
//   26      the terminator, never written by either program: zero in a segment that Server
//           created, because the kernel zero-fills a new segment. Another program's segment
//           may hold anything there, so Client reads no further than these 27 bytes.
//
// The constants are C's as well, for the benchmark's plain C client (bench/plain_client.c):
// the same names, types and values, constexpr in C++ and static const in C.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#define SEGMENT_CONSTANT constexpr
#else
#define SEGMENT_CONSTANT static const
#endif
#include <stddef.h>

#include <sys/ipc.h>
#include <sys/shm.h>

SEGMENT_CONSTANT key_t SEGMENT_KEY = 5678;
SEGMENT_CONSTANT size_t SEGMENT_SIZE = 27; // 26 letters and the terminator
SEGMENT_CONSTANT int SEGMENT_MODE = 0666;  // any local user may hand off through it
SEGMENT_CONSTANT char ACK_MARK = '*';
#undef SEGMENT_CONSTANT

#ifdef __cplusplus

// Opens the segment, creating it when `create` is set, and attaches it for reading and
// writing. An existing segment is reused with its bytes untouched. On failure it prints
// "Shmid!" or "Shmat" on stdout, without newline, and ends the process with status 1.
//
// The pointer is volatile because the other program reads and writes the same bytes:
// every access must be a single-byte load or store made where the code makes it, never
// cached, merged or reordered by the compiler.
inline volatile char *attach_segment(bool create)
{
	int shmid = shmget(SEGMENT_KEY, SEGMENT_SIZE, SEGMENT_MODE | (create ? IPC_CREAT : 0));
	if (shmid < 0) {
		std::printf("Shmid!");
		std::exit(1);
	}

	void *address = shmat(shmid, nullptr, 0);
	if (address == reinterpret_cast<void *>(-1)) {
		std::printf("Shmat");
		std::exit(1);
	}
	return static_cast<volatile char *>(address);
}
#endif
