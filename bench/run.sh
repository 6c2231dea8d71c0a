#!/bin/sh
# Builds the programs in Release and prints the benchmark's tables. Takes about two
# minutes, one of them the waiting Server's CPU time. Arguments go to handoff_bench:
# [RUNS [WAIT_SECONDS]].
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHANDOFF_BENCH=ON >/dev/null
cmake --build build-bench -j >/dev/null
exec build-bench/bench/handoff_bench "$@"
