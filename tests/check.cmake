# SPDX-License-Identifier: BSD-2-Clause
# The check runner: `cmake -DCTEST=PATH [-DCTEST_ARGS=LIST] [-DOMIT=LABELS] -P check.cmake`
# in a build directory, as the check and planted targets (and so CI) run it. It runs the
# tests through ctest, as many at once as nproc allows, with CTEST_ARGS (as -L;job) added,
# then names each test that skipped with its reason from ctest's record of its output: the
# line after the one ending in ": Skipped", as GoogleTest and the build's checks print it.
#
# A skip is a test's own decision: it exits 77 (SKIP_RETURN_CODE) and says why. With CI=true,
# where everything the tests need is installed on purpose, a skip fails the run: this is
# that rule's one home.
cmake_minimum_required(VERSION 3.20)
# OMIT, a regular expression of labels, leaves out their tests besides those that CTEST_ARGS
# leaves out: one -LE for both, as ctest heeds only one.
if(DEFINED OMIT AND "-LE" IN_LIST CTEST_ARGS)
	string(REGEX REPLACE "(^|;)-LE;([^;]*)" "\\1-LE;\\2|${OMIT}" CTEST_ARGS "${CTEST_ARGS}")
elseif(DEFINED OMIT)
	list(APPEND CTEST_ARGS -LE ${OMIT})
endif()
execute_process(COMMAND nproc OUTPUT_VARIABLE cpus OUTPUT_STRIP_TRAILING_WHITESPACE)
set(junit ${CMAKE_CURRENT_BINARY_DIR}/Testing/check.xml)
execute_process(COMMAND ${CTEST} --output-on-failure --no-tests=error -j ${cpus}
		--output-junit ${junit} ${CTEST_ARGS}
	RESULT_VARIABLE failed)

set(skipped 0)
if(EXISTS ${junit})
	# Each skipped case, its elements in any order, up to </testcase> (the XML escapes each "<" of a text).
	file(READ ${junit} text)
	set(tags "(<([^t/]|/[^t])[^>]*>[^<]*)*")
	while(text MATCHES "<testcase name=\"([^\"]*)\"[^>]*>[^<]*(${tags})<skipped [^>]*>[^<]*(${tags})(.*)")
		set(test "${CMAKE_MATCH_1}")
		set(text "${CMAKE_MATCH_8}")
		math(EXPR skipped "${skipped} + 1")
		if("${CMAKE_MATCH_2}${CMAKE_MATCH_5}" MATCHES ": Skipped\n([^\n]*)")
			set(line "${CMAKE_MATCH_1}")
			string(REPLACE "&lt;" "<" line "${line}")
			string(REPLACE "&gt;" ">" line "${line}")
			string(REPLACE "&quot;" "\"" line "${line}")
			string(REPLACE "&apos;" "'" line "${line}")
			string(REPLACE "&amp;" "&" line "${line}")
			message(NOTICE "skipped ${test}: ${line}")
		endif()
	endwhile()
endif()

if(failed)
	message(FATAL_ERROR "some tests failed (ctest: ${failed})")
endif()
if(skipped GREATER 0 AND "$ENV{CI}" MATCHES "^(true|1)$")
	message(FATAL_ERROR "CI is set, and ${skipped} tests skipped")
endif()
