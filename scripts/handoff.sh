#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# Runs one complete hand-off on this machine, through its own segment under key 5678:
# starts Server, waits until it has filled the segment and waits for the mark, runs Client,
# waits for Server to notice the mark, and shows the client's line and both exit statuses.
# Every wait is bounded: a Server that is not waiting within READY_SECONDS, or has not
# ended within END_SECONDS of a delivered mark, is killed and the job fails with a one-line
# reason on stderr. It exits 0 only after a true hand-off. The segment stays behind, as it
# always does: `ipcs -m` shows it and `ipcrm -M 5678` removes it.
#
# usage: handoff.sh SERVER CLIENT
set -u
server=$1
client=$2

READY_SECONDS=20
END_SECONDS=3
POLLS_PER_SECOND=20 # one poll every 0.05 s

fail()
{
	echo "handoff: $*" >&2
	exit 1
}

# The process's state letter from /proc/PID/stat (R, S, Z, ...), nothing once it is gone.
# Its name in parentheses may hold spaces, so the state is read after the last ")".
state()
{
	stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
	stat=${stat##*) }
	echo "${stat%% *}"
}

# True once the process has ended: its /proc entry is gone or shows it a zombie. (kill -0
# cannot tell: it succeeds on a zombie too.)
ended()
{
	current=$(state "$1")
	[ -z "$current" ] || [ "$current" = Z ]
}

# True while Server is waiting for the mark. It fills the segment straight after attaching
# it and sleeps only between its reads of the mark, so once its address space shows the
# segment (SYSV followed by the key in hex) its first sleep means the fill is done. Until
# then it is running or runnable, however long a loaded machine keeps it from the fill.
waiting()
{
	grep -q SYSV0000162e "/proc/$1/maps" 2>/dev/null && [ "$(state "$1")" = S ]
}

server_out=$(mktemp) || exit 1
server_pid=
trap 'rm -f "$server_out"; [ -z "$server_pid" ] || kill -KILL "$server_pid" 2>/dev/null' EXIT
trap 'exit 1' HUP INT TERM

# Kills Server, collects it and fails with the reason given.
stop_server()
{
	kill -KILL "$server_pid" 2>/dev/null
	wait "$server_pid" 2>/dev/null
	server_pid=
	fail "$@"
}

"$server" >"$server_out" &
server_pid=$!

polls=0
until waiting "$server_pid"; do
	if ended "$server_pid"; then
		wait "$server_pid"
		status=$?
		server_pid=
		fail "Server ended with status $status before it was waiting, saying: $(cat "$server_out")"
	fi
	polls=$((polls + 1))
	[ "$polls" -le $((READY_SECONDS * POLLS_PER_SECOND)) ] ||
		stop_server "Server was not waiting for the mark within $READY_SECONDS s; killed it"
	sleep 0.05
done

"$client"
client_status=$?
[ "$client_status" -eq 0 ] ||
	stop_server "Client ended with status $client_status and stored no mark; killed Server"
echo "Client exit status: $client_status"

polls=0
until ended "$server_pid"; do
	polls=$((polls + 1))
	[ "$polls" -le $((END_SECONDS * POLLS_PER_SECOND)) ] ||
		stop_server "Server did not end within $END_SECONDS s of the mark; killed it"
	sleep 0.05
done
wait "$server_pid"
server_status=$?
server_pid=
echo "Server exit status: $server_status (1 after a completed hand-off)"
[ "$server_status" -eq 1 ] || fail "Server ended with status $server_status, not 1"
