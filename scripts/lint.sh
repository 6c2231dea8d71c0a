#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# Lint: formatting and clang-tidy over the sources, cppcheck over the programs, the main
# job, the protocol and the C client, shellcheck over every shell script, and the manual pages through
# both man page linters and rendered 80 columns wide. Prints what it finds and exits
# non-zero on any finding (77 for a tool that is missing). Works in a git checkout and in
# an unpacked source archive alike, with the tools of Debian 12 and of Debian 13; the
# README's lint section installs them. Each tool is a CTest test too (label lint), over
# the project and over a bad file of its kind (tests/build/CMakeLists.txt).
#
# usage: scripts/lint.sh                 every tool over the project, clang-tidy with the
#                                         compile commands of build-lint, configured here
#        scripts/lint.sh TOOL [FILE...]   one tool (format, tidy, cppcheck, shellcheck or pages)
#                                         over the FILEs, or else the project's files of its
#                                         kind; tidy's first FILE is the build directory whose
#                                         compile commands it reads, and the rest its sources
#        scripts/lint.sh --files          lists the files it would lint, and lints nothing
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

# A missing tool is a finding, not a check that passes by measuring nothing; CTest counts
# its status, 77, as a skip that says why.
need()
{
	for needed; do
		command -v "${needed%%:*}" >/dev/null ||
			{ echo "lint: ${needed%%:*} is missing: install ${needed#*:}"; exit 77; }
	done
}

lint_format()
{
	need clang-format:clang-format
	clang-format --dry-run -Werror "$@"
}

lint_tidy()
{
	need run-clang-tidy:clang-tidy
	build=$1
	shift
	if ! run-clang-tidy -p "$build" -quiet "$@" >"$build/clang-tidy.log" 2>&1; then
		grep -v -E '^(clang-tidy|[0-9]+ warnings? generated)' "$build/clang-tidy.log"
		exit 1
	fi
}

# At the programs' C++11. Every branch: cppcheck 2.11 and later (Debian 13) otherwise stop
# following branches in a long function and say so, a finding; 2.10 (Debian 12) always
# follows them all and has no --check-level.
lint_cppcheck()
{
	need cppcheck:cppcheck
	level=
	cppcheck --help | grep -q -- --check-level && level=--check-level=exhaustive
	# shellcheck disable=SC2086 # no word when empty
	cppcheck $level --enable=warning,performance,portability --error-exitcode=1 --quiet --std=c++11 \
		-I segment "$@"
}

lint_shellcheck()
{
	need shellcheck:shellcheck
	shellcheck -x "$@"
}

lint_pages()
{
	need groff:groff-base mandoc:mandoc man:man-db
	for page; do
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
}

case ${1-} in
format | tidy | cppcheck | shellcheck | pages) ;;
'')
	for tool in format tidy cppcheck shellcheck pages; do
		echo "-- $tool"
		./scripts/lint.sh "$tool"
	done
	echo "lint: clean"
	exit 0
	;;
*)
	echo "usage: scripts/lint.sh [--files | format | tidy | cppcheck | shellcheck | pages [FILE...]]"
	exit 1
	;;
esac
tool=$1
shift
# Where no file is named, the project's files of the tool's kind.
if [ $# -eq 0 ]; then
	# shellcheck disable=SC2046,SC2086 # one word a file
	case $tool in
	format) set -- $sources ;;
	tidy)
		need cmake:cmake
		cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=ON -DHANDOFF_BENCH=ON >/dev/null
		set -- build-lint
		;;
	cppcheck)
		# Every source but the tests' and the benchmark's C++: cppcheck cannot parse
		# GoogleTest's macros in the tests, nor (2.10, Debian 12) the benchmark's chrono
		# literals, such as 20s.
		set -- $(printf '%s\n' $sources | grep -v -e '^tests/' -e '^bench/.*\.cpp$' -e '^bench/.*\.h$')
		;;
	shellcheck) set -- $scripts ;;
	pages) set -- $pages ;;
	esac
fi
"lint_$tool" "$@"
echo "lint: $tool: clean"
