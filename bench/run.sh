#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# The benchmark: builds the programs in Release and prints its tables, measured in a
# private IPC namespace (never on the machine's own segment, which handoff(7) describes),
# each figure with its ratio to its floor where it has one:
#
#   start-up instructions    valgrind's callgrind, for /bin/true, the plain C client
#                            (bench/plain_client.c, the same system calls in C), Client,
#                            and Server up to its first read: its first profile, dumped
#                            before its first sleep, which comes straight after that read
#   Client's wall time       hyperfine, RUNS runs after a warm-up; the medians' ratios
#   hand-off latency,        handoff_bench (bench/handoff_bench.cpp): ten hand-offs, the
#   the waiting Server       mark to Server's exit; CPU time and wake-ups over WAIT_SECONDS
#   the main job waiting     job_bench (bench/job_bench.cpp): beside the waiting Server, the
#   for Server               job's CPU time and wake-ups over WAIT_SECONDS while Server is
#                            not yet waiting, and, of ten runs, Server's fill to Client's mark
#   peak resident memory     GNU time (-f %M); for Server, handoff_bench
#
# Every command runs in the foreground; coreutils' timeout ends the Server under callgrind.
# For the namespace the script runs itself again under tests/support/private_ipc, which has
# it as the tests have theirs; where it can have none, the script says why in one line.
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

# Outside: build, then run again in a private IPC namespace, or say in one line why not.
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
grouped() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; } # 1234567 as 1,234,567
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; } # A as a multiple of B
# The heading of a table whose rows are NAME, then the columns named after it.
heading() { printf '%-36s' "$1"; shift; printf ' %10s' "$@"; echo; }
# VALUE as a multiple of /bin/true's TRUE and, where PLAIN is given, the plain C client's.
ratios() { printf ' %10s' "$(ratio "$1" "$2")"; [ -z "${3-}" ] || printf ' %10s' "$(ratio "$1" "$3")"; echo; }

printf 'handoff benchmark, in a private IPC namespace\n'
printf 'the columns "x true" and "x plain C": as many times /bin/true and the plain C client\n\n'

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
heading "" count "x true" "x plain C"
true_count=$(total true) plain_count=$(total plain_client)
printf '  %-34s %10s\n' /bin/true "$(grouped "$true_count")"
printf '  %-34s %10s' "plain C client, same system calls" "$(grouped "$plain_count")"
ratios "$plain_count" "$true_count"
for row in Client:Client "Server, up to its first read:server.1"; do
	count=$(total "${row#*:}")
	printf '  %-34s %10s' "${row%:*}" "$(grouped "$count")"
	ratios "$count" "$true_count" "$plain_count"
done
echo

# Its warnings (outliers, a slow first run) the max shows; its errors are shown if it fails.
hyperfine -N --warmup 3 --runs "$runs" --export-csv "$scratch/wall.csv" -n /bin/true /bin/true \
	-n "plain C client" "$plain" -n Client "$client" >/dev/null 2>"$scratch/log" ||
	{ cat "$scratch/log" >&2; fail "hyperfine failed"; }
heading "wall time of $runs runs, ms" min median max "x true" "x plain C"
# Its columns: command,mean,stddev,median,user,system,min,max, in seconds; /bin/true first,
# then the plain C client. The ratios are the medians'.
awk -F, 'NR > 1 { printf "  %-34s %10.3f %10.3f %10.3f", $1, $7 * 1e3, $4 * 1e3, $8 * 1e3 }
	NR == 2 { floor = $4 } NR == 3 { plain = $4 }
	NR > 2 { printf " %10.3f", $4 / floor } NR > 3 { printf " %10.3f", $4 / plain }
	NR > 1 { printf "\n" }' "$scratch/wall.csv"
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
read -r fill_min fill_median fill_max job_cpu job_wakeups <<EOF
$("$build/bench/job_bench" "$build/job/handoff_job" "$scratch/late_server" "$client" "$wait_seconds")
EOF
echo "main job waiting for Server to be ready"
printf '  %-34s %10.3f ms per minute (over %d s)\n' "CPU time" "$job_cpu" "$wait_seconds"
printf '  %-34s %10.1f per minute\n' wake-ups "$job_wakeups"
heading "  Server's fill to Client's mark, s" min median max
printf '  %-34s %10.3f %10.3f %10.3f\n\n' "of 10 runs" "$fill_min" "$fill_median" "$fill_max"

echo "peak resident memory"
server_kib=$6
heading "" KiB "x true" "x plain C"
for row in /bin/true:/bin/true "plain C client:$plain" "Client:$client"; do
	/usr/bin/time -f %M -o "$scratch/kib" "${row#*:}" >/dev/null || fail "${row#*:} failed under GNU time"
	kib=$(cat "$scratch/kib")
	printf '  %-34s %10d' "${row%%:*}" "$kib"
	case ${row%%:*} in
	/bin/true) true_kib=$kib && echo ;;
	"plain C client") plain_kib=$kib && ratios "$kib" "$true_kib" ;;
	*) ratios "$kib" "$true_kib" "$plain_kib" ;;
	esac
done
printf '  %-34s %10d' Server "$server_kib"
ratios "$server_kib" "$true_kib" "$plain_kib"
