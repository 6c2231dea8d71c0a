#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# Lint: clang-format and clang-tidy over the sources, cppcheck over those but the tests' and
# the benchmark's C++, shellcheck over every shell script, and the manual pages through both
# man page linters and rendered 80 columns wide. Prints what it finds and exits non-zero on
# any finding; a missing tool skips (scripts/checks.sh). Works in a git checkout and in a
# source archive alike, with Debian 12's tools and 13's; each tool is a CTest test (label lint).
#
# usage: scripts/lint.sh [--files | TOOL [FILE...]]: with no argument, every tool over the
# project (clang-tidy with the compile commands of build-lint, configured here); with TOOL,
# that one over the FILEs, or else the project's files of its kind (tidy's first FILE is
# the build directory whose compile commands it reads); with --files, the files it lints.
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=scripts/checks.sh
. scripts/checks.sh

if is_checkout .; then
	files() { git ls-files "$@"; }
else
	files() { for pattern; do project_find . -path "./$pattern"; done | LC_ALL=C sort; }
fi
sources=$(files '*.cpp' '*.c' '*.h')
scripts=$(files '*.sh' '.ci/*')
pages=$(files '*.[1-8]')

tool=${1-}
[ $# -eq 0 ] || shift
# shellcheck disable=SC2046,SC2086 # one word a file
case $tool in
--files)
	printf '%s\n' $sources $scripts $pages
	exit 0
	;;
'')
	for tool in format tidy cppcheck shellcheck pages; do
		echo "-- $tool"
		./scripts/lint.sh "$tool"
	done
	echo "lint: clean"
	exit 0
	;;
format)
	need clang-format clang-format
	[ $# -gt 0 ] || set -- $sources
	clang-format --dry-run -Werror "$@"
	;;
tidy)
	need run-clang-tidy clang-tidy
	if [ $# -eq 0 ]; then
		need cmake cmake
		cmake -S . -B build-lint -DBUILD_TESTING=ON -DHANDOFF_BENCH=ON >/dev/null
		set -- build-lint
	fi
	build=$1
	shift
	run-clang-tidy -p "$build" -quiet "$@" >"$build/clang-tidy.log" 2>&1 ||
		fail "$(grep -v -E '^(clang-tidy|[0-9]+ warnings? generated)' "$build/clang-tidy.log")"
	;;
cppcheck)
	need cppcheck cppcheck
	# cppcheck cannot parse GoogleTest's macros, nor (2.10, Debian 12) the benchmark's chrono literals (20s).
	[ $# -gt 0 ] || set -- $(printf '%s\n' $sources | grep -v -e '^tests/' -e '^bench/.*\.cpp$' -e '^bench/.*\.h$')
	# At the programs' C++11. Every branch: cppcheck 2.11 and later (Debian 13) otherwise stop
	# following branches in a long function and say so, a finding; 2.10 always follows them all.
	cppcheck $(option_if_known cppcheck --check-level=exhaustive) --enable=warning,performance,portability \
		--error-exitcode=1 --quiet --std=c++11 -I segment "$@"
	;;
shellcheck)
	need shellcheck shellcheck
	[ $# -gt 0 ] || set -- $scripts
	shellcheck -x "$@"
	;;
pages)
	need groff groff-base mandoc mandoc man man-db
	[ $# -gt 0 ] || set -- $pages
	for page; do
		warnings=$(groff -man -ww -z "$page" 2>&1)
		[ -z "$warnings" ] || fail "$page: $warnings"
		mandoc -Tlint -Wstyle "$page"
		# wc -L counts columns, not bytes: a rendered hyphen may take three bytes.
		rendered=$(MANWIDTH=80 man -l "$page")
		width=$(printf '%s\n' "$rendered" | wc -L)
		[ "$width" -le 80 ] || fail "$page: rendered $width columns wide at MANWIDTH=80"
	done
	;;
*)
	fail "usage: scripts/lint.sh [--files | format | tidy | cppcheck | shellcheck | pages [FILE...]]"
	;;
esac
echo "lint: $tool: clean"
