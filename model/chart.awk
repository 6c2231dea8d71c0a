# SPDX-License-Identifier: BSD-2-Clause
# The sequence chart of a trail of handoff.pml, from its replay (`spin -t -T`): the events
# that the model prints, "@WHO C0 C1 C2 WHAT", WHO the program and C0 to C2 the segment's
# cells after the event. A column for each program in the trail and one for the segment,
# a row for each part of an event (WHAT, split at ", "). With format=.7, escaped for roff.
BEGIN {
	split("Server 1,Server 2,Client 1,Client 2,ipcrm,another,kill", name, ",")
	split("0,a,*,?", cell0, ","); split("0,b-z,*,?", cell1, ","); split("0,?,*,?", cell2, ",")
}
/^@/ {
	n++
	who[n] = substr($1, 2) + 1
	seen[who[n]] = 1
	bytes[n] = cell0[$2 + 1] " " cell1[$3 + 1] " " cell2[$4 + 1]
	sub(/^@[0-9]+ [0-9]+ [0-9]+ [0-9]+ /, "")
	what[n] = $0
}
# A row: `text` in the column of program `col` (each column's name where col is 0), then `last`.
function row(col, text, last) {
	line = ""
	for (p = 1; p <= 7; p++)
		if (seen[p])
			line = line sprintf("%-12s", !col ? name[p] : p == col ? text : "|")
	line = line last
	sub(/ +$/, "", line)
	if (format == ".7")
		gsub(/-/, "\\-", line)
	print line
}
END {
	row(0, "", "segment")
	for (i = 1; i <= n; i++) {
		parts = split(what[i], part, ", ")
		for (j = 1; j <= parts; j++)
			row(who[i], part[j], j == parts ? bytes[i] : "")
	}
}
