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

# Row N of the table must end the runner with status 0 exactly when caught.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(runner -DSOURCE=${source} -DPARENT=${source}/build -DSCRATCH=${SCRATCH}/row -DCTEST=${CTEST} -P ${RUNNER})
expect(TRUE "caught: reads fails" ${CMAKE_COMMAND} -DROW=1 ${runner})
expect(FALSE "with the fault, reads did not fail (run)" ${CMAKE_COMMAND} -DROW=2 ${runner})
expect(FALSE "with the fault, reads did not fail (notrun)" ${CMAKE_COMMAND} -DROW=3 ${runner})
expect(FALSE "status does not hold \"2\"" ${CMAKE_COMMAND} -DROW=4 ${runner})
expect(FALSE "status holds \"twice\" more than once" ${CMAKE_COMMAND} -DROW=5 ${runner})
expect(FALSE "the build has no test missing" ${CMAKE_COMMAND} -DROW=6 ${runner})
file(REMOVE_RECURSE ${SCRATCH})
