#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# The benchmark: builds the programs in Release and prints its tables, measured in a
# private IPC namespace (never on the machine's own segment, which handoff(7) describes):
#
#   start-up instructions    valgrind's callgrind, for /bin/true, the plain C client
#                            (bench/plain_client.c, the same system calls in C), Client,
#                            and Server up to its first read: its first profile, dumped
#                            before its first sleep, which comes straight after that read
#   Client's wall time       hyperfine, RUNS runs after a warm-up
#   hand-off latency,        handoff_bench (bench/handoff_bench.cpp): ten hand-offs, the
#   the waiting Server       mark to Server's exit; CPU time and wake-ups over WAIT_SECONDS
#   peak resident memory     GNU time (-f %M); for Server, handoff_bench
#
# Every command runs in the foreground; coreutils' timeout ends the Server under callgrind.
# For the namespace the script runs itself again under unshare(1), in a user namespace too
# where it may not take one alone. About 75 s by default, a minute of it watching Server.
#
# usage: bench/run.sh [RUNS [WAIT_SECONDS]]   (defaults 200 and 60)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-200}
wait_seconds=${2:-60}
build=$PWD/build-bench
fail() { echo "bench/run.sh: $*" >&2; exit 1; }
for number in "$runs" "$wait_seconds"; do
	case $number in '' | *[!0-9]* | 0*) echo "usage: bench/run.sh [RUNS [WAIT_SECONDS]]" >&2; exit 2 ;; esac
done

# Outside: build, then run again inside a namespace, leaving the machine's own in a variable.
if [ -z "${HANDOFF_BENCH_OUTSIDE:-}" ]; then
	cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHANDOFF_BENCH=ON >/dev/null
	cmake --build "$build" -j >/dev/null
	set -- --ipc
	unshare "$@" true 2>/dev/null || set -- --user --map-root-user --ipc
	unshare "$@" true 2>/dev/null || fail "no private IPC namespace: unshare $* failed"
	HANDOFF_BENCH_OUTSIDE=$(readlink /proc/self/ns/ipc) exec unshare "$@" "$0" "$runs" "$wait_seconds"
fi
[ "$(readlink /proc/self/ns/ipc)" != "$HANDOFF_BENCH_OUTSIDE" ] || fail "still in the machine's namespace"
unset HANDOFF_BENCH_OUTSIDE # out of the environment that callgrind's counts depend on

server=$build/server/Server
client=$build/client/Client
plain=$build/bench/plain_client
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
total() { sed -n 's/^totals: //p' "$scratch/$1"; }
grouped() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; } # 1234567 as 1,234,567
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; } # A as a multiple of B
heading() { printf '%-36s %10s %10s %10s\n' "$1" min median max; }

printf 'handoff benchmark, in a private IPC namespace\n\n'

# The namespace is new: Server's count includes creating the segment the clients then read.
# It then waits for ever, and timeout ends it after 3 s, long after its profile is written
# (in a quarter of a second here); timeout's status 124 says it was still running.
status=0
timeout -k 2 3 valgrind -q --tool=callgrind --callgrind-out-file="$scratch/server" --dump-before=sleep \
	"$server" || status=$?
[ "$status" -eq 124 ] || fail "Server under callgrind did not wait until timeout ended it (status $status)"
[ -n "$(total server.1)" ] || fail "Server under callgrind did not reach its first sleep within 3 s"
for program in /bin/true "$plain" "$client"; do
	valgrind -q --tool=callgrind --callgrind-out-file="$scratch/${program##*/}" "$program" >/dev/null ||
		fail "$program failed under callgrind"
done
echo "start-up cost, instructions counted by callgrind"
printf '  %-34s %12s\n' /bin/true "$(grouped "$(total true)")"
for row in "plain C client, same system calls:plain_client" Client:Client \
	"Server, up to its first read:server.1"; do
	count=$(total "${row#*:}")
	printf '  %-34s %12s  %11s over /bin/true, %s times it\n' "${row%:*}" "$(grouped "$count")" \
		"$(grouped "$(printf '%+d' $((count - $(total true))))")" "$(ratio "$count" "$(total true)")"
done
echo

# Its warnings (outliers, a slow first run) the max shows; its errors are shown if it fails.
hyperfine -N --warmup 3 --runs "$runs" --export-csv "$scratch/wall.csv" -n /bin/true /bin/true \
	-n "plain C client" "$plain" -n Client "$client" >/dev/null 2>"$scratch/log" ||
	{ cat "$scratch/log" >&2; fail "hyperfine failed"; }
heading "wall time of $runs runs, ms"
# Its columns: command,mean,stddev,median,user,system,min,max, in seconds.
awk -F, 'NR > 1 { printf "  %-34s %10.3f %10.3f %10.3f\n", $1, $7 * 1e3, $4 * 1e3, $8 * 1e3 }' \
	"$scratch/wall.csv"
echo

measured=$("$build/bench/handoff_bench" "$server" "$wait_seconds")
# shellcheck disable=SC2086 # latency min, median, max; CPU ms and wake-ups per minute; KiB
set -- $measured
heading "latency of 10 hand-offs, s"
printf '  %-34s %10.3f %10.3f %10.3f\n\n' "mark stored to Server's exit" "$1" "$2" "$3"
echo "Server waiting"
printf '  %-34s %10.3f ms per minute (over %d s)\n' "CPU time" "$4" "$wait_seconds"
printf '  %-34s %10.1f per minute\n\n' wake-ups "$5"

echo "peak resident memory"
server_kib=$6
for row in /bin/true:/bin/true "plain C client:$plain" "Client:$client"; do
	/usr/bin/time -f %M -o "$scratch/kib" "${row#*:}" >/dev/null || fail "${row#*:} failed under GNU time"
	kib=$(cat "$scratch/kib")
	if [ "${row%%:*}" = /bin/true ]; then
		floor=$kib
		printf '  %-34s %10d KiB\n' /bin/true "$kib"
	else
		printf '  %-34s %10d KiB, %s times /bin/true\n' "${row%%:*}" "$kib" "$(ratio "$kib" "$floor")"
	fi
done
printf '  %-34s %10d KiB, %s times /bin/true\n' Server "$server_kib" "$(ratio "$server_kib" "$floor")"
