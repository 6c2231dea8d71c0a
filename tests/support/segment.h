// SPDX-License-Identifier: BSD-2-Clause
//
// The segment as the tests see it from outside the programs: its interface, the contents
// a hand-off leaves, and reading and writing it through shmget and shmat.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "eventually.h"

namespace support {

using Bytes = std::string; // a segment's contents, byte for byte

// The external interface, stated here on its own rather than taken from the programs'
// header, so that a wrong key or size in the programs shows up.
constexpr key_t KEY = 5678;
constexpr std::size_t SIZE = 27;
const Bytes ALPHABET = "abcdefghijklmnopqrstuvwxyz";
const Bytes FILLED = ALPHABET + '\0';
const Bytes ACKNOWLEDGED = '*' + ALPHABET.substr(1) + '\0';
const Bytes ZEROS(SIZE, '\0');
const Bytes TOO_SMALL = "0123456789";

// The segment's whole contents, as many bytes as its size; nullopt when there is none.
inline std::optional<Bytes> read_segment()
{
	int id = shmget(KEY, 0, 0);
	if (id < 0)
		return std::nullopt;
	shmid_ds info{};
	void *address = shmat(id, nullptr, SHM_RDONLY);
	if (shmctl(id, IPC_STAT, &info) != 0 || address == reinterpret_cast<void *>(-1))
		throw std::runtime_error(std::string("cannot read the segment: ") + std::strerror(errno));
	Bytes contents(static_cast<const char *>(address), info.shm_segsz);
	shmdt(address);
	return contents;
}

// Stores one byte into the segment, as a Client stores its mark.
inline void store_byte(std::size_t offset, char byte)
{
	void *address = shmat(shmget(KEY, 0, 0), nullptr, 0);
	if (address == reinterpret_cast<void *>(-1))
		throw std::runtime_error(std::string("cannot attach the segment: ") + std::strerror(errno));
	static_cast<volatile char *>(address)[offset] = byte;
	shmdt(address);
}

// How many processes have the segment attached; 0 when there is none.
inline shmatt_t attached()
{
	shmid_ds info{};
	return shmctl(shmget(KEY, 0, 0), IPC_STAT, &info) == 0 ? info.shm_nattch : 0;
}

// True once the segment holds exactly these bytes, false if it does not within the limit.
inline bool wait_for_segment(const Bytes &contents, Clock::duration limit = std::chrono::seconds(5))
{
	return eventually([&] { return read_segment() == contents; }, limit);
}

} // namespace support
