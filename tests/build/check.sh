#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# The build's checks, one a test (tests/build/CMakeLists.txt gives each its arguments from
# the build's own targets); each works in WORK, made empty first:
#   install SOURCE BUILD WORK FILE...  `cmake --install` of BUILD into WORK installs exactly
#     the FILEs (relative to the prefix), and the pages that the pages name, not the list the
#     install rules filled: each program's, and each that an installed page names under SEE
#     ALSO where SOURCE holds it, each in its section's directory, where man looks; the
#     README's uninstall (the manifest's files, then share/doc/handoff) leaves nothing behind
#   page PAGE  man shows the page (compressed, as installed) whole and says nothing on stderr
#   release PAGE VERSION CHANGELOG  the page's .TH line gives the date of the changelog's
#     latest entry and "handoff VERSION", project()'s version
#   changelog CHANGELOG VERSION  the changelog's latest entry is VERSION's
#   tests-off | tests-asked CMAKE SOURCE WORK OPTION...  without GoogleTest, configuring
#     SOURCE (with OPTIONs, such as the generator) with the tests off speaks of no
#     GoogleTest, and with them asked for stops, naming libgtest-dev
#   std | hardened COMMANDS SOURCE...  as compile_commands.json COMMANDS says, each SOURCE
#     is compiled with -std=c++11 and no other -std, or with format-string checks and the
#     strong stack protector, which hardening-check cannot see here (package/check.sh)
#   lint-files SOURCE WORK  scripts/lint.sh lists every C or C++ source, shell script and
#     manual page that the contents of SOURCE's files show, and the same files in a copy of
#     SOURCE that unpack_source makes (scripts/checks.sh), where there is no git
#   fails PATTERN COMMAND...  COMMAND, a check or a lint on a planted bad input, fails (a
#     skip skips) and says what the grep -E PATTERN matches
set -u
# shellcheck source=scripts/checks.sh
. "$(dirname "$0")/../../scripts/checks.sh"
check=${1-}
[ $# -gt 0 ] && shift

case $check in
install)
	source=$1 build=$2 work=$3 prefix=$3/prefix
	shift 3
	fresh "$work"
	cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
		{ cat "$work/install.log"; fail "cmake --install failed"; }
	installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
	expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
	[ "$installed" = "$expected" ] || fail "$(printf 'installed:\n%s\nexpected:\n%s' "$installed" "$expected")"
	for program in $(printf '%s\n' "$installed" | sed -n 's|^bin/||p'); do
		printf '%s\n' "$installed" | grep -q -x -F "share/man/man1/$program.1.gz" ||
			fail "$program is installed without its page, $program(1)"
	done
	for page in $(printf '%s\n' "$installed" | grep '/man/'); do
		section=${page%/*} suffix=${page%.gz}
		[ "${section##*/man}" = "${suffix##*.}" ] || fail "$page is not in the directory of its section"
		zcat "$prefix/$page" | sed -n '/^\.SH "*SEE ALSO/,/^\.SH/s/^\.BR \([^ ]*\) (\([1-9]\)).*/\1 \2/p' |
			while read -r name number; do
				[ -z "$(project_find "$source" -name "$name.$number")" ] ||
					printf '%s\n' "$installed" | grep -q -x -F "share/man/man$number/$name.$number.gz" ||
					fail "$page names $name($number) under SEE ALSO, which is not installed"
			done || exit 1
	done
	{ xargs -d '\n' rm <"$build/install_manifest.txt" && rmdir "$prefix/share/doc/handoff"; } ||
		fail "the README's uninstall failed"
	left=$(find "$prefix" -type f -o -name handoff)
	[ -z "$left" ] || fail "the uninstall left behind: $left"
	echo "installed and uninstalled: $*"
	;;
page)
	need man man-db
	# Whole and without a word from man: a page that stops early (an unclosed .ig, say)
	# still shows its NAME, but not its last section, and man warns on stderr.
	last=$(zcat -f "$1" | sed -n 's/^\.SH //p' | tail -n 1 | tr -d '"')
	[ -n "$last" ] || fail "$1 has no .SH section"
	{ shown=$(MANWIDTH=80 man -l "$1" 2>"$1.stderr") && [ ! -s "$1.stderr" ]; } ||
		fail "$(printf 'man -l %s failed or says:\n%s' "$1" "$(cat "$1.stderr")")"
	for section in NAME "$last"; do
		printf '%s\n' "$shown" | grep -q -x "$section" ||
			fail "$(printf 'man -l %s shows no %s:\n%s' "$1" "$section" "$shown")"
	done
	echo "man shows $1, from NAME to $last"
	;;
release)
	# The date of the changelog's latest entry, as the package takes it (package/cpack.cmake).
	need dpkg-parsechangelog dpkg-dev
	date=$(date -u -d "@$(dpkg-parsechangelog -l "$3" -S Timestamp)" +%F) ||
		fail "$3: no date in its latest entry"
	th=$(sed -n 's/^\.TH //p' "$1")
	# .TH TITLE SECTION DATE "handoff VERSION" ...
	case $th in
	*" $date \"handoff $2\""*) echo "$1: .TH $th" ;;
	*) fail "$1: .TH $th, not dated $date (the changelog's latest entry) for \"handoff $2\" (project())" ;;
	esac
	;;
changelog)
	need dpkg-parsechangelog dpkg-dev
	version=$(dpkg-parsechangelog -l "$1" -S Version)
	[ "$version" = "$2" ] || fail "$1: its latest entry is version ${version:-none}, not $2 (project())"
	echo "$1: version $version"
	;;
tests-off | tests-asked)
	cmake=$1 source=$2 work=$3
	shift 3
	fresh "$work"
	if [ "$check" = tests-off ]; then
		"$cmake" -S "$source" -B "$work/build" "$@" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
			>"$work/log" 2>&1 || { cat "$work/log"; fail "configuring with the tests off failed"; }
		! grep -i googletest "$work/log" || fail "configured with -DBUILD_TESTING=OFF, it still speaks of GoogleTest"
		echo "with the tests off, nothing is said of GoogleTest"
	else
		! "$cmake" -S "$source" -B "$work/build" "$@" -DBUILD_TESTING=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
			>"$work/log" 2>&1 || fail "configured with the tests asked for and no GoogleTest"
		grep -q libgtest-dev "$work/log" || { cat "$work/log"; fail "it stopped without naming libgtest-dev"; }
		echo "with the tests asked for, it stops, naming libgtest-dev"
	fi
	;;
std | hardened)
	commands=$1
	shift
	[ -f "$commands" ] || skip "no $commands: this generator writes no compile commands"
	for source; do
		compile=$(grep -F -e "-c $source\"" "$commands" | grep -F '"command":')
		[ "$(printf '%s\n' "$compile" | grep -c .)" -eq 1 ] ||
			fail "not one compile command for $source in $commands: $compile"
		if [ "$check" = std ]; then
			standards=$(printf '%s\n' "$compile" | grep -o -E -e '-std=[^ ]+' | paste -s -d ' ')
			[ "$standards" = -std=c++11 ] ||
				fail "$source is compiled with ${standards:-no -std}, not exactly -std=c++11"
		else
			for flag in -fstack-protector-strong -Wformat -Werror=format-security; do
				case " $compile " in *" $flag "*) ;; *) fail "$source is compiled without $flag" ;; esac
			done
		fi
	done
	echo "$check: $*"
	;;
lint-files)
	fresh "$2"
	unpack_source "$1" "$2/archive"
	# Each list on its own first, so that a failing one fails here, not compares equal.
	"$1/scripts/lint.sh" --files >"$2/source" || fail "lint.sh --files failed in $1"
	"$2/archive/scripts/lint.sh" --files >"$2/listed" || fail "lint.sh --files failed in the archive"
	diff "$2/source" "$2/listed" || fail "the lint would check other files in a source archive than in $1"
	echo "the lint lists the same $(grep -c . "$2/source") files in a source archive"
	# Every file that says what it is: an #include, a shell's #! or shellcheck's shell= line, or
	# a page's .TH line; lint.sh's list is what the patterns in it give, which this is not.
	project_find "$2/archive" -exec grep -q -E '^(#include |#!.*[/ ](ba)?sh$|# shellcheck shell=|\.TH )' {} \; |
		LC_ALL=C sort >"$2/by-contents"
	unlisted=$(LC_ALL=C sort "$2/listed" | LC_ALL=C comm -23 "$2/by-contents" -)
	[ -z "$unlisted" ] || fail "$(printf 'the lint lists not:\n%s' "$unlisted")"
	echo "the lint lists every source, script and page, $(grep -c . "$2/by-contents") files"
	;;
fails)
	pattern=$1
	shift
	output=$("$@" 2>&1)
	status=$?
	printf '%s\n' "$output"
	[ $status -ne 77 ] || exit 77
	[ $status -ne 0 ] || fail "it passed: $*"
	printf '%s\n' "$output" | grep -q -E -e "$pattern" || fail "it failed, but without saying: $pattern"
	echo "it failed, as it should, saying: $pattern"
	;;
*)
	fail "usage: check.sh install|page|release|changelog|tests-off|tests-asked|std|hardened|lint-files|fails ..."
	;;
esac
