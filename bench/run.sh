#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# Builds the programs in Release and prints the benchmark's tables. Takes about 80 seconds,
# one minute of it watching the waiting Server. Arguments go to handoff_bench:
# [RUNS [WAIT_SECONDS]].
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHANDOFF_BENCH=ON >/dev/null
cmake --build build-bench -j >/dev/null
exec build-bench/bench/handoff_bench "$@"
