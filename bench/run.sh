#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# The benchmark: builds the programs in Release and prints its tables, measured in a
# private IPC namespace (it never touches the machine's own segment under key 5678):
#
#   start-up instructions    valgrind's callgrind, for /bin/true, the plain C client
#                            (bench/plain_client.c, the same system calls in C), Client,
#                            and Server up to its first read: its first profile, dumped
#                            before its first sleep, which comes straight after that read
#   Client's wall time       hyperfine, RUNS runs after a warm-up, beside /bin/true and the
#                            plain C client
#   hand-off latency         handoff_bench: ten hand-offs, the mark to Server's exit
#   the waiting Server       handoff_bench: CPU time and wake-ups over WAIT_SECONDS
#   peak resident memory     GNU time (-f %M); for Server, handoff_bench from getrusage
#
# handoff_bench (bench/handoff_bench.cpp) also starts and watches every Server, so that
# this script runs each command in the foreground. The script takes the namespace by
# running itself again under unshare(1), inside a user namespace when not root. Takes
# about 75 seconds by default, one minute of it watching the waiting Server.
#
# usage: bench/run.sh [RUNS [WAIT_SECONDS]]   (defaults 200 and 60)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-200}
wait_seconds=${2:-60}
for number in "$runs" "$wait_seconds"; do
	case $number in
	'' | *[!0-9]* | 0*)
		echo "usage: bench/run.sh [RUNS [WAIT_SECONDS]]   (positive whole numbers)" >&2
		exit 2
		;;
	esac
done
build=$PWD/build-bench

# Outside the namespace: build, then run again inside one. The variable holds the
# machine's own IPC namespace, to check that we left it.
if [ -z "${HANDOFF_BENCH_OUTSIDE:-}" ]; then
	cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHANDOFF_BENCH=ON >/dev/null
	cmake --build "$build" -j >/dev/null
	HANDOFF_BENCH_OUTSIDE=$(readlink /proc/self/ns/ipc)
	export HANDOFF_BENCH_OUTSIDE
	if [ "$(id -u)" -eq 0 ]; then
		namespace=--ipc
	else
		namespace='--user --map-root-user --ipc'
	fi
	# shellcheck disable=SC2086 # one word an option
	if ! unshare $namespace true 2>/dev/null; then
		echo "bench/run.sh: no private IPC namespace: unshare $namespace failed, and the" \
			"benchmark never uses the machine's own segment" >&2
		exit 1
	fi
	# shellcheck disable=SC2086
	exec unshare $namespace "$0" "$runs" "$wait_seconds"
fi
if [ "$(readlink /proc/self/ns/ipc)" = "$HANDOFF_BENCH_OUTSIDE" ]; then
	echo "bench/run.sh: still in the machine's own IPC namespace" >&2
	exit 1
fi
unset HANDOFF_BENCH_OUTSIDE # out of the environment that callgrind's counts depend on

server=$build/server/Server
client=$build/client/Client
plain=$build/bench/plain_client
bench=$build/bench/handoff_bench
scratch=$(mktemp -d)
# A command that fails may have said nothing (a client under callgrind): say what failed.
step=
finish()
{
	status=$?
	rm -rf "$scratch"
	[ "$status" -eq 0 ] || echo "bench/run.sh: $step failed (status $status)" >&2
}
trap finish EXIT

# 1234567 as 1,234,567, and a difference with its sign.
grouped() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }
signed() { grouped "$(printf '%+d' "$1")"; }
heading() { printf '%-36s %10s %10s %10s\n' "$1" min median max; }
spread() { printf '  %-34s %10.3f %10.3f %10.3f\n' "$@"; }

echo "handoff benchmark, in a private IPC namespace"
echo

# The namespace is new, so Server's count includes creating the segment; the clients then
# read the segment it filled.
step="counting start-up instructions"
"$bench" callgrind "$scratch/server.1" \
	valgrind -q --tool=callgrind --callgrind-out-file="$scratch/server" --dump-before=sleep "$server"
for program in /bin/true "$plain" "$client"; do
	valgrind -q --tool=callgrind --callgrind-out-file="$scratch/${program##*/}" "$program" >/dev/null
done
total() { sed -n 's/^totals: //p' "$scratch/$1"; }
floor=$(total true)
echo "start-up cost, instructions counted by callgrind"
printf '  %-34s %12s\n' /bin/true "$(grouped "$floor")"
for row in "plain C client, same system calls:plain_client" "Client:Client" \
	"Server, up to its first read:server.1"; do
	count=$(total "${row#*:}")
	printf '  %-34s %12s  %11s over /bin/true\n' "${row%:*}" "$(grouped "$count")" \
		"$(signed $((count - floor)))"
done
echo

# Its warnings of outliers and of a slow first run are what the max shows; its errors are
# shown when it fails.
step="timing with hyperfine"
if ! hyperfine -N --warmup 3 --runs "$runs" --export-csv "$scratch/wall.csv" \
	-n /bin/true /bin/true -n "plain C client" "$plain" -n Client "$client" \
	>/dev/null 2>"$scratch/hyperfine.log"; then
	cat "$scratch/hyperfine.log" >&2
	exit 1
fi
heading "wall time of $runs runs, ms"
# Its columns: command,mean,stddev,median,user,system,min,max, in seconds.
awk -F, 'NR > 1 { print $1 "," $7 * 1e3 "," $4 * 1e3 "," $8 * 1e3 }' "$scratch/wall.csv" |
	while IFS=, read -r command min median max; do spread "$command" "$min" "$median" "$max"; done
echo

step="measuring the hand-off latency"
latency=$("$bench" latency "$server")
heading "latency of 10 hand-offs, s"
# shellcheck disable=SC2086 # min median max
spread "mark stored to Server's exit" $latency
echo

step="watching the waiting Server"
waiting=$("$bench" wait "$wait_seconds" "$server")
read -r cpu_ns sleeps server_kib <<EOF
$waiting
EOF
echo "Server waiting"
printf '  %-34s %10.3f ms per minute (over %d s)\n' "CPU time" \
	"$(awk "BEGIN { print $cpu_ns / 1e6 * 60 / $wait_seconds }")" "$wait_seconds"
printf '  %-34s %10.1f per minute\n' wake-ups "$(awk "BEGIN { print $sleeps * 60 / $wait_seconds }")"
echo

step="measuring peak resident memory"
echo "peak resident memory"
for row in /bin/true:/bin/true "plain C client:$plain" "Client:$client"; do
	/usr/bin/time -f %M -o "$scratch/kib" "${row#*:}" >/dev/null
	printf '  %-34s %10d KiB\n' "${row%%:*}" "$(cat "$scratch/kib")"
done
printf '  %-34s %10d KiB\n' Server "$server_kib"
