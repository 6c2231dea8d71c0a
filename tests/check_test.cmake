# SPDX-License-Identifier: BSD-2-Clause
# The check runner's own tests, as `cmake -DRUNNER=check.cmake -DCTEST=PATH -DSCRATCH=DIR
# -P check_test.cmake`: the runner (check.cmake) on a small project of two tests, one that
# passes with an unbalanced bracket in its output and one that skips saying why, then a
# third that fails. Without CI it passes and names the skip with its reason; with CI=true
# the skip fails the run; a failed test always does.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${SCRATCH})

file(WRITE ${SCRATCH}/source/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.20)
project(runner NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo 'an unbalanced [ in its output'")
add_test(NAME skips COMMAND sh -c "echo 'skips: Skipped'; echo 'no <tool>; install it'; exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
if(FAILS)
	add_test(NAME fails COMMAND sh -c "echo '[  SKIPPED ] in its output'; exit 1")
endif()
]=])

# Runs the runner in the project built with FAILS=ON or OFF, CI set to CI; fails unless it
# ends with status 0 exactly when PASSES, and its output holds WORDS.
function(expect fails ci passes words)
	execute_process(COMMAND ${CMAKE_COMMAND} -S ${SCRATCH}/source -B ${SCRATCH}/build -DFAILS=${fails}
		OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
	execute_process(COMMAND ${CMAKE_COMMAND} -E env CI=${ci} ${CMAKE_COMMAND} -DCTEST=${CTEST} -P ${RUNNER}
		WORKING_DIRECTORY ${SCRATCH}/build
		OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
	string(FIND "${output}" "${words}" at)
	if((failed AND passes) OR (NOT failed AND NOT passes) OR at EQUAL -1)
		message(FATAL_ERROR "with FAILS=${fails} and CI=${ci}, the runner ended with "
			"status ${failed}, and was to ${passes} pass saying \"${words}\":\n${output}")
	endif()
endfunction()

expect(OFF "" TRUE "skipped skips: no <tool>; install it")
expect(OFF true FALSE "CI is set, and 1 tests skipped")
expect(ON "" FALSE "some tests failed")
file(REMOVE_RECURSE ${SCRATCH})
