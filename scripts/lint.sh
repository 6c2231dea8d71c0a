#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# Lint: formatting and clang-tidy over the sources, cppcheck over the programs, the main
# job, the protocol and the C client, shellcheck over every shell script, and the manual pages through
# both man page linters and rendered 80 columns wide. Prints what it finds and exits
# non-zero on any finding. Works in a git checkout and in an unpacked source archive
# alike, with the tools of Debian 12 and of Debian 13; the README's lint section installs
# them.
#
# usage: scripts/lint.sh [BUILD_DIR]   (default build-lint; it is configured, not built)
#        scripts/lint.sh --files        lists the files it would lint, and lints nothing
set -eu
cd "$(dirname "$0")/.."

# The files of the project: git's list in a checkout, what is there in an archive, where
# the build directories are the only files that are not the project's.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
	files() { git ls-files "$@"; }
else
	files()
	{
		for pattern; do
			find . -path './build*' -prune -o -type f -path "./$pattern" -print
		done | sed 's|^\./||' | LC_ALL=C sort
	}
fi
sources=$(files '*.cpp' '*.c' '*.h')
scripts=$(files '*.sh' '.ci/*')
pages=$(files '*.[1-8]')
if [ "${1-}" = --files ]; then
	# shellcheck disable=SC2086 # one word a file
	printf '%s\n' $sources $scripts $pages
	exit 0
fi
build=${1:-build-lint}

# A missing tool is a finding, not a check that passes by measuring nothing.
for tool in clang-format:clang-format run-clang-tidy:clang-tidy cppcheck:cppcheck shellcheck:shellcheck \
	groff:groff-base mandoc:mandoc man:man-db cmake:cmake; do
	command -v "${tool%%:*}" >/dev/null ||
		{ echo "lint: ${tool%%:*} is missing: install ${tool#*:}"; exit 1; }
done

echo "-- clang-format"
# shellcheck disable=SC2086 # one word a file
clang-format --dry-run -Werror $sources

echo "-- clang-tidy"
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=ON -DHANDOFF_BENCH=ON >/dev/null
if ! run-clang-tidy -p "$build" -quiet >"$build/clang-tidy.log" 2>&1; then
	grep -v -E '^(clang-tidy|[0-9]+ warnings? generated)' "$build/clang-tidy.log"
	exit 1
fi

echo "-- cppcheck"
# Every source but the tests' and the benchmark's C++, at the programs' C++11: cppcheck
# cannot parse GoogleTest's macros in the tests, nor (2.10, Debian 12) the benchmark's
# chrono literals, such as 20s. Every branch: cppcheck 2.11 and later (Debian 13)
# otherwise stop following branches in a long function and say so, a finding; 2.10
# (Debian 12) always follows them all and has no --check-level.
level=
cppcheck --help | grep -q -- --check-level && level=--check-level=exhaustive
# shellcheck disable=SC2086,SC2046 # no word when empty; one word a file
cppcheck $level --enable=warning,performance,portability --error-exitcode=1 --quiet --std=c++11 \
	-I segment $(printf '%s\n' $sources | grep -v -e '^tests/' -e '^bench/.*\.cpp$' -e '^bench/.*\.h$')

echo "-- shellcheck"
# shellcheck disable=SC2086 # one word a file
shellcheck -x $scripts

echo "-- manual pages"
for page in $pages; do
	warnings=$(groff -man -ww -z "$page" 2>&1)
	if [ -n "$warnings" ]; then
		echo "$page: $warnings"
		exit 1
	fi
	mandoc -Tlint -Wstyle "$page"
	# wc -L counts columns, not bytes: a rendered hyphen may take three bytes.
	rendered=$(MANWIDTH=80 man -l "$page")
	width=$(printf '%s\n' "$rendered" | wc -L)
	if [ "$width" -gt 80 ]; then
		echo "$page: rendered $width columns wide at MANWIDTH=80"
		exit 1
	fi
done
echo "lint: clean"
