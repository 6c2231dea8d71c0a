# SPDX-License-Identifier: BSD-2-Clause
# shellcheck shell=sh
#
# Sourced by tests/build/check.sh, package/check.sh and scripts/lint.sh, which CTest runs as
# tests. A check that cannot be made here (a tool missing) skips, as tests/check.cmake says:
# it exits 77, saying why on the line after "check: Skipped", which the check runner reports.
skip()
{
	echo "check: Skipped"
	echo "$*"
	exit 77
}

fail()
{
	echo "$*"
	exit 1
}

# Skips unless each PROGRAM is there, naming the Debian PACKAGE it comes with.
need() # PROGRAM PACKAGE...
{
	while [ $# -gt 1 ]; do
		command -v "$1" >/dev/null || skip "$1 is missing: install $2"
		shift 2
	done
}

# OPTION where PROGRAM's --help lists it, else nothing: for an option that a later release added.
option_if_known() # PROGRAM OPTION
{
	! "$1" --help 2>&1 | grep -q -e "${2%%=*}" || echo "$2"
}

fresh()
{
	rm -rf "$1"
	mkdir -p "$1" || fail "cannot make $1"
}

# Whether SOURCE is the top of a git checkout.
is_checkout()
{
	command -v git >/dev/null &&
		[ "$(git -C "$1" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$1" && pwd -P)" ]
}

# The paths, relative to DIRECTORY, of the project's files there that the find TESTs select:
# every file but the build directories', which are not the project's.
project_find() # DIRECTORY TEST...
{
	directory=$1
	shift
	(cd "$directory" && find . -path './build*' -prune -o -type f "$@" -print) | sed 's|^\./||'
}

# Unpacks into DESTINATION, over what it holds, the project as it stands in SOURCE: in a git
# checkout, its tracked files with their uncommitted changes, as `git archive` gives them (so
# without git) from the commit that `git stash create` makes without touching anything, once
# the index's file times are refreshed (it fails on stale ones); elsewhere (an archive), its files.
unpack_source()
{
	mkdir -p "$2" || fail "cannot make $2"
	if is_checkout "$1"; then
		git -C "$1" update-index -q --refresh >/dev/null 2>&1
		tree=$(git -c user.name=check -c user.email=check@localhost -C "$1" stash create) ||
			fail "git stash create failed in $1"
		git -C "$1" archive "${tree:-HEAD}" | tar -x -C "$2" || fail "git archive failed in $1"
	else
		project_find "$1" | tar -C "$1" -c -T - | tar -x -C "$2" || fail "cannot copy $1"
	fi
}
