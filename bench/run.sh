#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# The benchmark: builds the programs in Release and prints its tables, measured in a
# private IPC namespace (tests/support/private_ipc runs the script again in one, as the
# tests have theirs; where it can have none, the script says why in one line), each figure
# with its ratio to its floor where it has one. What measures what: valgrind's callgrind
# the start-up instructions of /bin/true, the plain C client (bench/plain_client.c, the same
# system calls in C), Client, and Server up to its first read (its profile dumped before its
# first sleep, which comes straight after that read); hyperfine the wall times of RUNS runs
# after a warm-up, the ratios the medians'; GNU time (-f %M) the peak resident memory; and
# what no tool measures, bench/handoff_bench.cpp and bench/job_bench.cpp, as their headers say.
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

if [ -z "${HANDOFF_BENCH_INSIDE:-}" ]; then
	cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHANDOFF_BENCH=ON >/dev/null
	cmake --build "$build" -j >/dev/null
	why=$("$build/tests/support/private_ipc" true 2>&1) || fail "$why"
	HANDOFF_BENCH_INSIDE=1 exec "$build/tests/support/private_ipc" "$0" "$runs" "$wait_seconds"
fi
unset HANDOFF_BENCH_INSIDE # out of the environment that callgrind's counts depend on

server=$build/server/Server
client=$build/client/Client
plain=$build/bench/plain_client
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
total() { sed -n 's/^totals: //p' "$scratch/$1"; }
# The heading of a table whose rows are NAME, then the columns named after it.
heading() { printf '%-36s' "$1"; shift; printf ' %10s' "$@"; echo; }
# The rows NAME:FIGURE... on stdin, the first /bin/true's and the second the plain C client's:
# each figure (a whole number as 1,234,567), then the Nth as a multiple of theirs.
rows() # N
{
	awk -F: -v n=$(($1 + 1)) '
		function grouped(s) {
			if (s !~ /^[0-9]+$/ || length(s) <= 3) return s
			return grouped(substr(s, 1, length(s) - 3)) "," substr(s, length(s) - 2)
		}
		{ printf "  %-34s", $1; for (i = 2; i <= NF; i++) printf " %10s", grouped($i) }
		NR == 1 { floor = $n } NR == 2 { plain = $n }
		NR > 1 { printf " %10.3f", $n / floor } NR > 2 { printf " %10.3f", $n / plain } { print "" }'
}

printf 'handoff benchmark, in a private IPC namespace\n'
printf 'the columns "x true" and "x plain C": as many times /bin/true and the plain C client\n\n'

# The namespace is new: Server's count includes creating the segment the clients then read.
# It then waits for ever, until timeout ends it, long after its profile is written; timeout's
# status 124 says it was still running.
status=0
timeout -k 2 3 valgrind -q --tool=callgrind --callgrind-out-file="$scratch/server" --dump-before=sleep \
	"$server" || status=$?
[ "$status" -eq 124 ] || fail "Server under callgrind did not wait until timeout ended it (status $status)"
[ -n "$(total server.1)" ] || fail "Server under callgrind did not reach its first sleep within 3 s"
for program in /bin/true "$plain" "$client"; do
	valgrind -q --tool=callgrind --callgrind-out-file="$scratch/${program##*/}" "$program" >/dev/null ||
		fail "$program failed under callgrind"
	/usr/bin/time -f %M -o "$scratch/${program##*/}.kib" "$program" >/dev/null || fail "$program failed under GNU time"
done
echo "start-up cost, instructions counted by callgrind"
heading "" count "x true" "x plain C"
printf '%s\n' "/bin/true:$(total true)" "plain C client, same system calls:$(total plain_client)" \
	"Client:$(total Client)" "Server, up to its first read:$(total server.1)" | rows 1
echo

# Its warnings (outliers, a slow first run) the max shows; its errors are shown if it fails.
hyperfine -N --warmup 3 --runs "$runs" --export-csv "$scratch/wall.csv" -n /bin/true /bin/true \
	-n "plain C client" "$plain" -n Client "$client" >/dev/null 2>"$scratch/log" ||
	{ cat "$scratch/log" >&2; fail "hyperfine failed"; }
heading "wall time of $runs runs, ms" min median max "x true" "x plain C"
# Its columns: command,mean,stddev,median,user,system,min,max, in seconds.
awk -F, 'NR > 1 { printf "%s:%.3f:%.3f:%.3f\n", $1, $7 * 1e3, $4 * 1e3, $8 * 1e3 }' "$scratch/wall.csv" | rows 2
echo

measured=$("$build/bench/handoff_bench" "$server" "$wait_seconds")
# shellcheck disable=SC2086 # latency min, median, max; CPU ms and wake-ups per minute; KiB
set -- $measured
heading "latency of 10 hand-offs, s" min median max
printf '  %-34s %10.3f %10.3f %10.3f\n\n' "mark stored to Server's exit" "$1" "$2" "$3"
echo "Server waiting"
printf '  %-34s %10.3f ms per minute (over %d s)\n' "CPU time" "$4" "$wait_seconds"
printf '  %-34s %10.1f per minute\n' wake-ups "$5"
# The job runs a Server that sleeps before it starts, for as long as SERVER_DELAY says.
# shellcheck disable=SC2016 # $SERVER_DELAY is the script's, not ours
printf '#!/bin/sh\nsleep "$SERVER_DELAY"\nexec %s\n' "$server" >"$scratch/late_server"
chmod +x "$scratch/late_server"
# Taken first, so that a failing job_bench ends the script, as a failing handoff_bench does.
measured=$("$build/bench/job_bench" "$build/job/handoff_job" "$scratch/late_server" "$client" "$wait_seconds")
read -r fill_min fill_median fill_max job_cpu job_wakeups <<EOF
$measured
EOF
echo "main job waiting for Server to be ready"
printf '  %-34s %10.3f ms per minute (over %d s)\n' "CPU time" "$job_cpu" "$wait_seconds"
printf '  %-34s %10.1f per minute\n' wake-ups "$job_wakeups"
heading "  Server's fill to Client's mark, s" min median max
printf '  %-34s %10.3f %10.3f %10.3f\n\n' "of 10 runs" "$fill_min" "$fill_median" "$fill_max"

echo "peak resident memory"
heading "" KiB "x true" "x plain C"
printf '%s\n' "/bin/true:$(cat "$scratch/true.kib")" "plain C client:$(cat "$scratch/plain_client.kib")" \
	"Client:$(cat "$scratch/Client.kib")" "Server:$6" | rows 1
