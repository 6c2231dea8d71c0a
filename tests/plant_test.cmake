# SPDX-License-Identifier: BSD-2-Clause
# The planted-fault runner's own tests, as `cmake -DRUNNER=plant.cmake -DCTEST=PATH
# -DSCRATCH=DIR -P plant_test.cmake`: plant.cmake on a small project whose one check reads
# the first line of a file as its status, with rows it must pass (the check fails) and rows
# it must fail: the check passes, or skips; the text is not there, or twice; no such check.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${SCRATCH})
set(source ${SCRATCH}/source)
file(WRITE ${source}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.20)
project(planted NONE)
enable_testing()
add_test(NAME reads COMMAND sh -c "exit $(head -n 1 ${CMAKE_CURRENT_SOURCE_DIR}/status)")
set_tests_properties(reads PROPERTIES SKIP_RETURN_CODE 77)
]=])
file(WRITE ${source}/status "0\ntwice twice\n")
file(WRITE ${source}/tests/planted.cmake [=[
plant(status 0 1 reads)
plant(status 0 "0 " reads)
plant(status 0 77 reads)
plant(status 2 1 reads)
plant(status twice once reads)
plant(status 0 1 missing)
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${source}/build OUTPUT_QUIET
	COMMAND_ERROR_IS_FATAL ANY)

# Row ROW of the table must end the runner with status 0 exactly when CAUGHT, saying WORDS.
function(expect row caught words)
	execute_process(COMMAND ${CMAKE_COMMAND} -DROW=${row} -DSOURCE=${source}
			-DPARENT=${source}/build -DSCRATCH=${SCRATCH}/row -DCTEST=${CTEST} -P ${RUNNER}
		OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
	string(FIND "${output}" "${words}" at)
	if((failed AND caught) OR (NOT failed AND NOT caught) OR at EQUAL -1)
		message(FATAL_ERROR "row ${row} ended the runner with status ${failed}, and was to "
			"${caught} pass saying \"${words}\":\n${output}")
	endif()
endfunction()

expect(1 TRUE "caught: reads fails")
expect(2 FALSE "with the fault, reads did not fail (run)")
expect(3 FALSE "with the fault, reads did not fail (notrun)")
expect(4 FALSE "status does not hold \"2\"")
expect(5 FALSE "status holds \"twice\" more than once")
expect(6 FALSE "the build has no test missing")
file(REMOVE_RECURSE ${SCRATCH})
