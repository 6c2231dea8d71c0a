# SPDX-License-Identifier: BSD-2-Clause
# One row of the table of planted faults (tests/planted.cmake), run as the CTest test
# `planted:CHECK` (tests/CMakeLists.txt declares them):
#   cmake -DROW=N -DSOURCE=DIR -DPARENT=DIR -DSCRATCH=DIR -DCTEST=PATH -DOPTIONS=A|B -P plant.cmake
# It copies the tree SOURCE (in a git checkout the files git tracks and those it does not
# ignore, as the working tree has them; elsewhere all but the build directories) into
# SCRATCH, plants row N's fault, configures a build there with the parent build's OPTIONS,
# builds what the check runs, runs the check, and passes only when the check failed: a
# pass, a skip, a missing test, or a fault that does not build, fails the row. What the
# check runs: its command, when that is one of the parent build's executables (every
# GoogleTest case); else the targets its PLANTED_TARGETS property names (`all` for a check
# of the whole build); else nothing, as for a check that reads only the sources.
cmake_minimum_required(VERSION 3.20)

function(plant file find replace check)
	math(EXPR row "${row} + 1")
	set(row ${row} PARENT_SCOPE)
	if(row EQUAL ROW)
		foreach(field file find replace check)
			set(planted_${field} "${${field}}" PARENT_SCOPE)
		endforeach()
	endif()
endfunction()
set(row 0)
include(${SOURCE}/tests/planted.cmake)
if(NOT DEFINED planted_check)
	message(FATAL_ERROR "the table has no row ${ROW}")
endif()
string(REGEX REPLACE "\n.*" " ..." find_line "${planted_find}")
string(REGEX REPLACE "\n.*" " ..." replace_line "${planted_replace}")
message(STATUS "row ${ROW}: ${planted_file}: ${find_line} -> ${replace_line}: ${planted_check}")

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/source)
execute_process(COMMAND git -C ${SOURCE} rev-parse --show-toplevel
	OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE no_git)
file(REAL_PATH ${SOURCE} source)
if(NOT no_git AND top STREQUAL source)
	# A tracked file deleted in the working tree is no longer part of it: tar passes it over.
	execute_process(COMMAND git -C ${SOURCE} ls-files -z --cached --others --exclude-standard
		COMMAND tar -C ${SOURCE} --null -T - --ignore-failed-read -cf -
		COMMAND tar -C ${SCRATCH}/source -xf - COMMAND_ERROR_IS_FATAL ANY)
else()
	file(GLOB entries LIST_DIRECTORIES true ${SOURCE}/*)
	list(FILTER entries EXCLUDE REGEX "^${SOURCE}/build[^/]*$")
	file(COPY ${entries} DESTINATION ${SCRATCH}/source)
endif()

# The fault, where its text stands exactly once.
set(target ${SCRATCH}/source/${planted_file})
file(READ ${target} text)
string(FIND "${text}" "${planted_find}" first)
string(FIND "${text}" "${planted_find}" last REVERSE)
if(first EQUAL -1)
	message(FATAL_ERROR "row ${ROW}: ${planted_file} does not hold \"${planted_find}\"")
elseif(NOT first EQUAL last)
	message(FATAL_ERROR "row ${ROW}: ${planted_file} holds \"${planted_find}\" more than once")
endif()
string(REPLACE "${planted_find}" "${planted_replace}" text "${text}")
file(WRITE ${target} "${text}")

# What the check runs, from the parent build's own declaration of it: the line that adds
# the test, and the one after, which sets its properties.
set(pattern "${planted_check}")
foreach(special "\\" . * + ? ^ $ | "(" ")" "[" "]" "{" "}")
	string(REPLACE "${special}" "\\${special}" pattern "${pattern}")
endforeach()
file(GLOB declarations ${PARENT}/CTestTestfile.cmake ${PARENT}/*/CTestTestfile.cmake ${PARENT}/*/*/CTestTestfile.cmake
	${PARENT}/*/*_tests.cmake)
set(command "")
foreach(declaration IN LISTS declarations)
	file(READ ${declaration} text)
	if(text MATCHES "(^|\n)add_test\\(\\[=\\[${pattern}\\]=\\] +\"?([^\" \n]+)[^\n]*\n(set_tests_properties\\([^\n]* PLANTED_TARGETS \"([^\"]*)\")?")
		set(command ${CMAKE_MATCH_2})
		set(targets "${CMAKE_MATCH_4}")
		break()
	endif()
endforeach()
if(command STREQUAL "")
	message(FATAL_ERROR "row ${ROW}: the build has no test ${planted_check}")
endif()
cmake_path(IS_PREFIX PARENT "${command}" in_build)
if(in_build)
	get_filename_component(targets ${command} NAME)
endif()

string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SCRATCH}/source -B ${SCRATCH}/build -DBUILD_TESTING=ON
	${options} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
foreach(target IN LISTS targets)
	execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH}/build --target ${target} -j 2
		OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
	if(failed)
		message("${output}")
		message(FATAL_ERROR "row ${ROW}: with the fault, ${target} does not build")
	endif()
endforeach()

execute_process(COMMAND ${CTEST} --test-dir ${SCRATCH}/build -R "^${pattern}$" --output-on-failure
	--output-junit ${SCRATCH}/check.xml
	OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(READ ${SCRATCH}/check.xml junit)
# The check's own case: ctest runs the set-up of the fixtures that it requires too.
string(REGEX MATCHALL "<testcase name=\"${pattern}\"[^>]*status=\"[a-z]+\"" cases "${junit}")
list(LENGTH cases count)
if(NOT count EQUAL 1)
	message("${output}")
	message(FATAL_ERROR "row ${ROW}: ${count} tests ran, not the one check ${planted_check}")
endif()
string(REGEX MATCH "status=\"([a-z]+)\"" status "${cases}")
if(NOT CMAKE_MATCH_1 STREQUAL "fail")
	message("${output}")
	message(FATAL_ERROR "row ${ROW}: with the fault, ${planted_check} did not fail (${CMAKE_MATCH_1})")
endif()
message(STATUS "caught: ${planted_check} fails")
file(REMOVE_RECURSE ${SCRATCH})
