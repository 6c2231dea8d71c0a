// SPDX-License-Identifier: BSD-2-Clause
//
// Waiting for what another process does: polling until a condition holds or a deadline passes.
#pragma once

#include <chrono>
#include <thread>

namespace support {

using Clock = std::chrono::steady_clock;

// Asks `holds()` every `step` until it is true, or until it is still false when asked once
// `limit` has passed; says which. A limit of 0 asks once.
template <typename Condition>
bool eventually(Condition holds, Clock::duration limit, Clock::duration step = std::chrono::milliseconds(1))
{
	for (auto deadline = Clock::now() + limit;; std::this_thread::sleep_for(step)) {
		bool last = Clock::now() >= deadline;
		if (holds())
			return true;
		if (last)
			return false;
	}
}

} // namespace support
