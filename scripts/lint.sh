#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# Lint: formatting, clang-tidy and cppcheck over the sources, shellcheck over every shell
# script, and the manual pages through both man page linters and rendered 80 columns
# wide. Prints what it finds and exits non-zero on any finding. Works in a git checkout
# and in an unpacked source archive alike.
#
# usage: scripts/lint.sh [BUILD_DIR]   (default build-lint; it is configured, not built)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-lint}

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
pages=$(files 'man/*.1')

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
# The programs only: cppcheck cannot parse GoogleTest's macros in the tests.
cppcheck --enable=warning,performance,portability --error-exitcode=1 --quiet --std=c++20 \
	-I segment segment server client bench/plain_client.c

echo "-- shellcheck"
# shellcheck disable=SC2086 # one word a file
shellcheck $scripts

echo "-- manual pages"
for page in $pages; do
	warnings=$(groff -man -ww -z "$page" 2>&1)
	if [ -n "$warnings" ]; then
		echo "$page: $warnings"
		exit 1
	fi
	mandoc -Tlint -Wstyle "$page"
	# wc -L counts columns, not bytes: a rendered hyphen may take three bytes.
	width=$(MANWIDTH=80 man -l "$page" 2>&1 | wc -L)
	if [ "$width" -gt 80 ]; then
		echo "$page: rendered $width columns wide at MANWIDTH=80"
		exit 1
	fi
done
echo "lint: clean"
