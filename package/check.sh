#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# The Debian package's checks, one a test (package/CMakeLists.txt gives each its arguments
# from the build's own targets), all in the same WORK:
#   build SOURCE WORK  the README's package build, as it stands there, in a clone of the
#     checkout SOURCE (with its uncommitted changes) or a copy of the source archive SOURCE,
#     makes one package, unpacked in WORK/contents, for the next five checks
#   lintian WORK  lintian at its strictest, down to the pedantic and experimental tags, is silent
#   hardening WORK PROGRAM...  hardening-check finds each program in /usr/bin hardened
#   section WORK  the package's Section is utils, which lintian leaves unsaid
#   handoff WORK PRIVATE_IPC  the main job hands off with the package's programs, in a
#     private IPC namespace (tests/support/private_ipc.cpp)
#   archive SOURCE WORK  the README's build in a copy that unpack_source makes, so without
#     git, at another path, under umask 077: the same bytes
#   reprotest SOURCE WORK  reprotest of the README's build, varying all it can but the user
#     and group (which need a second account): the same bytes; needs root
#   build-ids SOURCE WORK PROGRAM...  the programs, built RelWithDebInfo from two copies at
#     two paths, each outside it, get the same build-ids: no path of source or build in them
#   bad WORK BUILD PROGRAM  makes the planted bad inputs, each a WORK of its own: packages
#     with one pedantic lintian tag (WORK/pedantic) and with PROGRAM, built without RELRO
#     (WORK/unhardened), and a source whose package holds its build's path (WORK/unreproducible)
set -u
# shellcheck source=scripts/checks.sh
. "$(dirname "$0")/../scripts/checks.sh"
check=${1-}
[ $# -gt 0 ] && shift

# The README's package build, which Debian's tools check here as a user would run it.
build='cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF && cmake --build build-release && (cd build-release && umask 022 && cpack -G DEB)'

# Sets deb to the package that the build check made in WORK. Where that check skipped
# (CTest then runs the checks that need its package all the same), this one skips too.
package()
{
	set -- "$1"/checkout/build-release/handoff_*.deb
	[ -e "$1" ] || skip "no package: package_build skipped, and says why"
	[ $# -eq 1 ] || fail "not one package from the build check: $*"
	deb=$1
}

need_build_tools() { need cpack cmake dpkg-shlibdeps dpkg-dev file file; }

# Runs the README's build in the directory SOURCE, its output in SOURCE.log.
readme_build()
{
	(cd "$1" && sh -c "$build") >"$1.log" 2>&1 || { cat "$1.log"; fail "the README's package build failed in $1"; }
}

case $check in
build)
	checkout=$2/checkout
	fresh "$checkout"
	need_build_tools
	# Its "## Debian package" section's command block, as one line.
	awk '$0 == "## Debian package" { under = 1; next } under && /^## / { exit } under' "$1/README.md" |
		tr '\n\t' '  ' | sed 's/ *\\  */ /g' | grep -q -F -e "$build" ||
		fail "the README's package build is not: $build"
	! is_checkout "$1" || git clone -q "$1" "$checkout" || fail "git clone $1 failed"
	unpack_source "$1" "$checkout"
	readme_build "$checkout"
	package "$2"
	fresh "$2/contents"
	dpkg-deb -x "$deb" "$2/contents" || fail "dpkg-deb -x $deb failed"
	echo "built $deb"
	;;
lintian)
	need lintian lintian
	package "$1"
	{ tags=$(lintian --pedantic -I -E --fail-on error,warning,info,pedantic "$deb") && [ -z "$tags" ]; } ||
		fail "$(printf 'lintian:\n%s' "$tags")"
	echo "lintian shows nothing for $deb"
	;;
hardening)
	need hardening-check devscripts
	package "$1"
	contents=$1/contents
	shift
	# It sees the stack protector only where a canary is checked, and no function that
	# -fstack-protector-strong guards returns (main ends in exit()): build_hardened_* looks
	# for the flag. -fcf-protection is not among Debian 12's hardening flags; Debian 13's
	# looks for arm64's branch protection on every architecture, and only it can be told not to.
	unrequired="--nostackprotector --nocfprotection $(option_if_known hardening-check --nobranchprotection)"
	for program; do
		# shellcheck disable=SC2086 # one word an option
		hardening-check $unrequired "$contents/usr/bin/$program" || fail "$program is not hardened"
	done
	;;
section)
	package "$1"
	# CPack's default is devel, which lintian accepts: the Section is looked at here.
	section=$(dpkg-deb --field "$deb" Section)
	[ "$section" = utils ] || fail "the package's Section is $section, not utils"
	echo "Section: $section"
	;;
handoff)
	package "$1"
	why=$("$2" true 2>&1) || skip "$why"
	"$2" "$1/checkout/build-release/job/handoff_job" "$1/contents/usr/bin/Server" "$1/contents/usr/bin/Client" ||
		fail "the main job failed with the package's programs"
	;;
archive)
	package "$2"
	source=$2/archive/at/another/path
	(umask 077 && fresh "$source" && unpack_source "$1" "$source" && readme_build "$source") || exit 1
	cmp "$deb" "$source"/build-release/handoff_*.deb || fail "a source archive gives another package"
	sha256sum "$deb" "$source"/build-release/handoff_*.deb
	;;
reprotest)
	[ "$(id -u)" -eq 0 ] || skip "needs root: reprotest varies the host and domain names, and more, as root"
	need_build_tools
	need reprotest reprotest disorderfs disorderfs faketime faketime
	fresh "$2/reprotest"
	source=$2/reprotest/source
	unpack_source "$1" "$source"
	(cd "$source" && reprotest --vary=+all,-user_group --store-dir="$2/reprotest/store" \
		"$build" 'build-release/handoff_*.deb') >"$2/reprotest.log" 2>&1 ||
		{ cat "$2/reprotest.log"; fail "reprotest failed, or found that the package's bytes vary"; }
	grep -A 2 '^Reproduction successful' "$2/reprotest.log" || fail "reprotest said nothing of success"
	;;
build-ids)
	need readelf binutils
	source=$1 work=$2/build-ids
	shift 2
	for copy in one two/at/another/path; do
		fresh "$work/$copy"
		unpack_source "$source" "$work/$copy/source"
		(cmake -S "$work/$copy/source" -B "$work/$copy/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF &&
			cmake --build "$work/$copy/build" --target "$@") >"$work/$copy.log" 2>&1 ||
			{ cat "$work/$copy.log"; fail "the RelWithDebInfo build failed in $work/$copy"; }
		for program; do
			id=$(find "$work/$copy/build" -type f -name "$program" -exec readelf --notes {} + |
				sed -n 's/^ *Build ID: //p')
			[ "$(printf '%s\n' "$id" | grep -c .)" -eq 1 ] || fail "not one $program with a build-id: $id"
			echo "$program $id"
		done >"$work/$copy.ids" || exit 1
	done
	diff "$work/one.ids" "$work/two/at/another/path.ids" ||
		fail "RelWithDebInfo programs get other build-ids at other paths"
	cat "$work/one.ids"
	;;
bad)
	need dpkg-deb dpkg
	work=$1
	for kind in pedantic unhardened; do
		root=$work/$kind/contents
		fresh "$root"
		mkdir -p "$root/DEBIAN" "$work/$kind/checkout/build-release"
		install -D -m 644 -t "$root/usr/share/doc/handoff" "$2/package/copyright" "$2/package/changelog.gz" ||
			fail "no $2/package"
		case $kind in
		# lintian's repeated-path-segment, a pedantic tag, and nothing else.
		pedantic) echo data | install -D -m 644 /dev/stdin "$root/usr/share/handoff/handoff/data" ;;
		unhardened) install -D -t "$root/usr/bin" "$3" || fail "no $3" ;;
		esac
		cat >"$root/DEBIAN/control" <<-EOF
			Package: handoff
			Version: 1.0
			Architecture: all
			Maintainer: The handoff authors <handoff@example.org>
			Installed-Size: 12
			Section: utils
			Priority: optional
			Description: planted bad package, for the package checks to fail on
			 This package holds the copyright and changelog that Debian wants, and one
			 file more that the check it is made for must find fault with; the checks
			 are shown failing on it, so that a check that can no longer fail is seen.
		EOF
		(cd "$root" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums) || fail "md5sum failed in $root"
		dpkg-deb --root-owner-group --build "$root" "$work/$kind/checkout/build-release/handoff_1.0_all.deb" ||
			fail "dpkg-deb --build $root failed"
	done
	source=$work/unreproducible
	fresh "$source"
	echo 'set(ENV{SOURCE_DATE_EPOCH} 0)' >"$source/epoch.cmake"
	cat >"$source/CMakeLists.txt" <<-'EOF'
		cmake_minimum_required(VERSION 3.20)
		project(handoff VERSION 1.0 LANGUAGES NONE)
		add_custom_target(where ALL COMMAND sh -c "pwd >where" BYPRODUCTS where VERBATIM)
		install(FILES ${CMAKE_BINARY_DIR}/where DESTINATION share/handoff)
		set(CPACK_PACKAGE_CONTACT "The handoff authors <handoff@example.org>")
		set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
		set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/epoch.cmake)
		include(CPack)
	EOF
	echo "planted bad packages in $work/pedantic and $work/unhardened, and a bad source in $source"
	;;
*)
	fail "usage: check.sh build|lintian|hardening|section|handoff|archive|reprotest|build-ids|bad ..."
	;;
esac
