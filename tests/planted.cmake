# SPDX-License-Identifier: BSD-2-Clause
# The table of planted faults: each row a realistic fault and the check that must then
# fail. `plant(FILE FIND REPLACE CHECK)`: in FILE, relative to the top of the tree, the
# text FIND, which must stand there exactly once, becomes REPLACE, and then the CTest test
# CHECK must fail. Each row is the CTest test `planted:CHECK` (`planted:CHECK#2` for a
# second row on the same check), labelled `planted`; tests/plant.cmake runs it in a copy
# of the tree of its own. Every check of the project has a row here.

# programs

# job

# model

# harness
plant(tests/support/namespace.h "if (ipc_namespace() == outside || shmget(KEY, 0, 0) >= 0)"
	"if (ipc_namespace() != outside && shmget(KEY, 0, 0) >= 0)" HandOff.PrivateIpcRefusesTheNamespaceItWasIn)
plant(tests/support/private_ipc.cpp "return 77;" "return 1;" HandOff.PrivateIpcRefusesTheNamespaceItWasIn)
plant(tests/support/private_ipc.cpp "std::string why = support::enter_private_ipc_namespace();"
	"std::string why;" HandOff.PrivateIpcRunsItsCommandInANamespaceOfItsOwn)

# check runner
plant(tests/check.cmake [["$ENV{CI}" MATCHES "^(true|1)$"]] [["$ENV{CI}" STREQUAL "1"]] check_runner)
plant(tests/check.cmake [[line MATCHES ": Skipped$"]] [[line MATCHES ": skipped$"]] check_runner)
plant(tests/check.cmake "if(failed)" [[if(failed EQUAL 1)]] check_runner)
plant(tests/support/main.cpp "return 77;" "return 0;" NamespaceRefused.TestSkipsSayingWhy)
plant(tests/skip_by_status.cmake [[_tests\\.cmake$]] [[_test\\.cmake$]] check_runner)
plant(tests/CMakeLists.txt [[set(skip "SKIP_RETURN_CODE 77")]] [[set(skip "")]] check_runner)
plant(tests/plant.cmake [[if(NOT CMAKE_MATCH_1 STREQUAL "fail")]] [[if(CMAKE_MATCH_1 STREQUAL "run")]] plant_runner)
plant(tests/plant.cmake [["${planted_find}" last REVERSE)]] [["${planted_find}" last)]] plant_runner)

# build
plant(CMakeLists.txt "-Wl,--as-needed" "-Wl,--no-as-needed" Programs.NeedOnlyLibc)
plant(segment/CMakeLists.txt [[install_compressed(handoff_page ${CMAKE_INSTALL_MANDIR}/man7 handoff.7)]] "" build_install)
plant(CMakeLists.txt [[install_compressed(${name}_page ${CMAKE_INSTALL_MANDIR}/man1 ${name}.1)]]
	[[install_compressed(${name}_page ${CMAKE_INSTALL_MANDIR}/man8 ${name}.1)]] build_install)
plant(segment/handoff.7 ".SH SEE ALSO" [[.ig
.SH SEE ALSO]] build_page_handoff.7)
plant(server/Server.1 ".SH SEE ALSO" [[.ig
.SH SEE ALSO]] build_page_Server.1)
plant(client/Client.1 ".SH SEE ALSO" [[.ne x
.SH SEE ALSO]] build_page_Client.1)
plant(segment/handoff.7 ".TH HANDOFF 7 2026-12-24" ".TH HANDOFF 7 2026-12-23" build_release_handoff.7)
plant(server/Server.1 [[.TH SERVER 1 2026-12-24 "handoff 1.0"]] [[.TH SERVER 1 2026-12-24 "handoff 1.0.1"]] build_release_Server.1)
plant(client/Client.1 ".TH CLIENT 1 2026-12-24" ".TH CLIENT 1 2026-12-25" build_release_Client.1)
plant(CMakeLists.txt "VERSION 1.0" "VERSION 1.1" build_changelog)
plant(CMakeLists.txt "if(NOT GTest_FOUND AND NOT DEFINED CACHE{BUILD_TESTING})" "if(NOT GTest_FOUND)"
	build_without_gtest_tests-off)
plant(CMakeLists.txt "install libgtest-dev and libgmock-dev" "install GoogleTest" build_without_gtest_tests-asked)
plant(CMakeLists.txt "CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF"
	"CXX_STANDARD 14 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF" build_cxx11_Server)
plant(CMakeLists.txt "CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF"
	"CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS ON" build_cxx11_Client)
plant(job/CMakeLists.txt "CXX_STANDARD 11" "CXX_STANDARD 17" build_cxx11_handoff_job)
plant(CMakeLists.txt "-fstack-protector-strong -Wformat -Werror=format-security" "-Wformat -Werror=format-security"
	build_hardened_Server)
plant(CMakeLists.txt "-fstack-protector-strong -Wformat -Werror=format-security" "-fstack-protector-strong -Wformat"
	build_hardened_Client)
plant(scripts/lint.sh [[sources=$(files '*.cpp' '*.c' '*.h')]] [[sources=$(files '*.cpp' '*.h')]] build_lint_files)
plant(scripts/lint.sh [[scripts=$(files '*.sh' '.ci/*')]] [[scripts=$(files '*.sh')]] build_lint_files)
plant(tests/build/check.sh [=[[ "${section##*/man}" = "${suffix##*.}" ]]=] [=[[ -n "${section##*/man}" ]]=]
	build_bad_install_section)
plant(tests/build/check.sh [[man -l "$1" 2>"$1.stderr")]] [[man -l "$1" 2>/dev/null)]] build_bad_page_warned)
plant(tests/build/check.sh [[for section in NAME "$last"; do]] [[for section in NAME; do]] build_bad_page_cut)
plant(tests/build/check.sh [[[ $status -ne 0 ] || fail "it passed: $*"]] "" build_fails_sees_a_pass)
plant(tests/build/check.sh [[grep -q -E -e "$pattern" ||]] [[true ||]] build_fails_sees_it_unsaid)
plant(tests/build/check.sh [=[[ "$standards" = -std=c++11 ]]=] [=[[ "${standards%% *}" = -std=c++11 ]]=] build_bad_std)

# package
plant(README.md "umask 022 && cpack -G DEB" "cpack -G DEB" package_build)
plant(package/CMakeLists.txt "set(CPACK_STRIP_FILES ON)" "set(CPACK_STRIP_FILES OFF)" package_lintian)
plant(CMakeLists.txt "-Wl,-z,relro -Wl,-z,now" "-Wl,-z,relro" package_hardening)
plant(package/CMakeLists.txt "set(CPACK_DEBIAN_PACKAGE_SECTION utils)" "set(CPACK_DEBIAN_PACKAGE_SECTION devel)"
	package_section)
plant(package/CMakeLists.txt "set(CPACK_PACKAGING_INSTALL_PREFIX /usr)" "set(CPACK_PACKAGING_INSTALL_PREFIX /usr/local)"
	package_handoff)
plant(CMakeLists.txt [[COMMAND ${GZIP} -9nf ${file}]] [[COMMAND ${GZIP} -9f ${file}]] package_archive)
plant(package/cpack.cmake [[	set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
]] "" package_reprotest)
plant(CMakeLists.txt [[
		"$<${optimised}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")]] ")" package_build_ids)
plant(package/CMakeLists.txt [[bad ${bad} ${PROJECT_BINARY_DIR}]] [[bad ${bad} ${PROJECT_SOURCE_DIR}]] package_bad)
plant(package/check.sh [[if ! tags=$(lintian --pedantic -I -E --fail-on error,warning,info,pedantic "$deb") || [ -n "$tags" ]; then]]
	[[if ! tags=$(lintian --fail-on error "$deb"); then]] package_bad_lintian)
plant(package/check.sh [[|| fail "$program is not hardened"]] [[|| echo "$program is not hardened"]] package_bad_hardening)
plant(package/check.sh "--vary=+all,-user_group" "--vary=-all" package_bad_reprotest)

# lint
plant(.clang-format "ColumnLimit: 110" "ColumnLimit: 120" lint_format)
plant(client/Client.cpp "bool failed = std::ferror(stdout) != 0;" "bool failed;" lint_cppcheck)
plant(scripts/lint.sh [[cd "$(dirname "$0")/.."]] [[cd $(dirname "$0")/..]] lint_shellcheck)
plant(client/Client.1 ".SH SEE ALSO" ".SH SEE ALSO " lint_pages)
plant(.clang-tidy [[  -bugprone-easily-swappable-parameters,
]] "" lint_tidy)
plant(scripts/lint.sh "clang-format --dry-run -Werror" "clang-format --dry-run" lint_bad_format)
plant(scripts/lint.sh "set -eu" "set -u" lint_bad_format)
plant(.clang-tidy [[WarningsAsErrors: '*'
]] "" lint_bad_tidy)
plant(scripts/lint.sh "--error-exitcode=1 " "" lint_bad_cppcheck)
plant(scripts/lint.sh [[shellcheck -x "$@"]] [[shellcheck -x -S warning "$@"]] lint_bad_shellcheck)
plant(scripts/lint.sh "groff -man -ww -z" "groff -man -z" lint_bad_groff)
plant(scripts/lint.sh "mandoc -Tlint -Wstyle" "mandoc -Tlint -Wwarning" lint_bad_mandoc)
plant(scripts/lint.sh [=[[ "$width" -gt 80 ]]=] [=[[ "$width" -gt 100 ]]=] lint_bad_width)

# CI
plant(CMakePresets.json [["environment": {"CI": "true"},]] "" build_ci)
plant(CMakePresets.json [["BUILD_TESTING": "ON", "HANDOFF_WERROR": "ON"]] [["BUILD_TESTING": "ON"]] build_ci)
plant(CMakePresets.json [["HANDOFF_SANITIZE": "ON",]] "" build_ci)
plant(.ci/run [[cmake --workflow --preset ci-sanitize
]] "" build_ci)
plant(CMakePresets.json [["HANDOFF_BENCH": "ON"}]] [["HANDOFF_BENCH": "ON", "HANDOFF_CHECK_ARGS": "-LE;lint"}]] build_ci)
plant(CMakePresets.json [["CMAKE_BUILD_TYPE": "Release",
				"HANDOFF_CHECK_ARGS": "-LE;package|lint|planted"}]] [["CMAKE_BUILD_TYPE": "Release",
				"HANDOFF_CHECK_ARGS": "-LE;package|lint|planted;--no-tests=ignore"}]] build_ci)
plant(CMakePresets.json [[{"name": "ci-clang", "configurePreset": "ci-clang", "targets": ["check"]}]]
	[[{"name": "ci-clang", "configurePreset": "ci-clang"}]] build_ci)
