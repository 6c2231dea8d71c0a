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

# The runner in the project's build, with CI set as given: first without the test that fails.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(configure ${CMAKE_COMMAND} -S ${SCRATCH}/source -B ${SCRATCH}/build)
set(in_build ${CMAKE_COMMAND} -E chdir ${SCRATCH}/build ${CMAKE_COMMAND} -E env)
set(runner ${CMAKE_COMMAND} -DCTEST=${CTEST} -P ${RUNNER})
execute_process(COMMAND ${configure} -DFAILS=OFF OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
expect(TRUE "skipped skips: no <tool>; install it" ${in_build} CI= ${runner})
expect(FALSE "CI is set, and 1 tests skipped" ${in_build} CI=true ${runner})
execute_process(COMMAND ${configure} -DFAILS=ON OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
expect(FALSE "some tests failed" ${in_build} CI= ${runner})
file(REMOVE_RECURSE ${SCRATCH})
