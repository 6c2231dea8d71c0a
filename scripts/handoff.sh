#!/bin/sh
# Runs one complete hand-off on this machine, through its own segment under key 5678:
# starts Server, waits until it has attached the segment, runs Client, and shows both exit
# statuses. The segment stays behind, as it always does: `ipcs -m` shows it and
# `ipcrm -M 5678` removes it.
#
# usage: handoff.sh SERVER CLIENT
set -u
server=$1
client=$2

"$server" &
server_pid=$!

# Server prints nothing when it is ready. It fills the segment straight after attaching
# it, so once its address space shows the segment (SYSV followed by the key in hex) the
# text follows within moments.
tries=0
until grep -q SYSV0000162e "/proc/$server_pid/maps" 2>/dev/null; do
	if ! kill -0 "$server_pid" 2>/dev/null; then
		wait "$server_pid"
		status=$?
		echo
		echo "Server ended before attaching the segment, status $status"
		exit 1
	fi
	tries=$((tries + 1))
	if [ "$tries" -gt 500 ]; then
		kill "$server_pid"
		echo "Server did not attach the segment within 5 s"
		exit 1
	fi
	sleep 0.01
done
sleep 0.1

"$client"
client_status=$?
if [ "$client_status" -ne 0 ]; then
	# Without a mark the Server would wait for ever.
	kill "$server_pid"
	echo
fi
echo "Client exit status: $client_status"

wait "$server_pid"
server_status=$?
echo "Server exit status: $server_status (1 after a completed hand-off)"
[ "$client_status" -eq 0 ] && [ "$server_status" -eq 1 ]
