# SPDX-License-Identifier: BSD-2-Clause
# Prints why each test of the last ctest run was skipped, one line a test, from ctest's
# own log: ctest shows only that a test was skipped, never why. Run in the build directory.
# A test says why on the line after one that ends in ": Skipped", as GoogleTest does; it is
# named by its "[ RUN      ]" line, or else by ctest's own "Testing:" line.
file(STRINGS Testing/Temporary/LastTest.log lines)
set(test "")
set(reason_follows FALSE)
foreach(line IN LISTS lines)
	if(reason_follows)
		message(NOTICE "skipped ${test}: ${line}")
		set(reason_follows FALSE)
	elseif(line MATCHES "^[0-9]+/[0-9]+ Testing: (.*)$")
		set(test "${CMAKE_MATCH_1}")
	elseif(line MATCHES "^\\[ RUN      \\] (.*)$")
		set(test "${CMAKE_MATCH_1}")
	elseif(line MATCHES ": Skipped$")
		set(reason_follows TRUE)
	endif()
endforeach()
