# SPDX-License-Identifier: BSD-2-Clause
# The check target, run in the build directory as `cmake -DCTEST=PATH -P check.cmake`
# (CTEST_ARGS, a list, adds to ctest's arguments, as -DCTEST_ARGS=-L;job does): runs the
# tests through ctest, as many at once as the machine has logical CPUs, and then,
# whether or not a test failed, says why each skipped test was skipped, one line a test:
# ctest shows only that a test was skipped, never why. When most tests were skipped it
# ends with one line that says how many, and the commonest reason; with CI=true in the
# environment such a run fails, as one that has tested next to nothing.
cmake_host_system_information(RESULT cpus QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CTEST} --output-on-failure -j ${cpus} --no-tests=error ${CTEST_ARGS}
	RESULT_VARIABLE failed)

# From ctest's own log. A test says why on the line after one that ends in ": Skipped",
# as GoogleTest does; it is named by its "[ RUN      ]" line, or else by ctest's own
# "Testing:" line.
file(STRINGS Testing/Temporary/LastTest.log lines)
set(test "")
set(tests 0)
set(skipped 0)
set(reasons "")
set(reason_follows FALSE)
foreach(line IN LISTS lines)
	if(reason_follows)
		message(NOTICE "skipped ${test}: ${line}")
		math(EXPR skipped "${skipped} + 1")
		string(MAKE_C_IDENTIFIER "${line}" reason)
		if(NOT DEFINED count_${reason})
			set(count_${reason} 0)
			set(text_${reason} "${line}")
			list(APPEND reasons ${reason})
		endif()
		math(EXPR count_${reason} "${count_${reason}} + 1")
		set(reason_follows FALSE)
	elseif(line MATCHES "^[0-9]+/[0-9]+ Testing: (.*)$")
		set(test "${CMAKE_MATCH_1}")
		math(EXPR tests "${tests} + 1")
	elseif(line MATCHES "^\\[ RUN      \\] (.*)$")
		set(test "${CMAKE_MATCH_1}")
	elseif(line MATCHES ": Skipped$")
		set(reason_follows TRUE)
	endif()
endforeach()

# Most: no fewer skipped than run.
set(most_skipped FALSE)
math(EXPR ran "${tests} - ${skipped}")
if(skipped GREATER 0 AND skipped GREATER_EQUAL ran)
	set(commonest "")
	set(most 0)
	foreach(reason IN LISTS reasons)
		if(count_${reason} GREATER most)
			set(most ${count_${reason}})
			set(commonest "${text_${reason}}")
		endif()
	endforeach()
	message(NOTICE "${skipped} of ${tests} tests skipped, ${most} of them because: ${commonest}")
	set(most_skipped TRUE)
endif()
if(failed)
	message(FATAL_ERROR "some tests failed (ctest: ${failed})")
endif()
if(most_skipped AND "$ENV{CI}" MATCHES "^(true|1)$")
	message(FATAL_ERROR "CI is set, and most tests were skipped")
endif()
