#!/bin/sh
# Lint: formatting, clang-tidy and cppcheck over the sources, and the manual pages'
# rendering. Prints what it finds and exits non-zero on any finding.
#
# usage: scripts/lint.sh [BUILD_DIR]   (default build-lint; it is configured, not built)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-lint}
sources=$(git ls-files '*.cpp' '*.c' '*.h')

echo "-- clang-format"
# shellcheck disable=SC2086 # one word a file
clang-format --dry-run -Werror $sources

echo "-- clang-tidy"
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DHANDOFF_BENCH=ON >/dev/null
if ! run-clang-tidy -p "$build" -quiet >"$build/clang-tidy.log" 2>&1; then
	grep -v -E '^(clang-tidy|[0-9]+ warnings? generated)' "$build/clang-tidy.log"
	exit 1
fi

echo "-- cppcheck"
# The programs only: cppcheck cannot parse GoogleTest's macros in the tests.
cppcheck --enable=warning,performance,portability --error-exitcode=1 --quiet --std=c++20 \
	-I segment segment server client bench/plain_client.c

echo "-- manual pages"
for page in man/*.1; do
	warnings=$(groff -man -ww -z "$page" 2>&1)
	if [ -n "$warnings" ]; then
		echo "$page: $warnings"
		exit 1
	fi
done
echo "lint: clean"
