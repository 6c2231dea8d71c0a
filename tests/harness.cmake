# SPDX-License-Identifier: BSD-2-Clause
# Checks what ctest knows of the tests in the build BUILD_DIR: each test of the programs and
# of the job has its time limit, so that one that hangs fails instead of holding the run;
# each whose name ends in "AsRoot" carries the label `root` (tests/CMakeLists.txt); and
# each GoogleTest case skips by its status alone (support/main.cpp), never by its output.
#   cmake -DBUILD_DIR=... -DCTEST=... -P harness.cmake
cmake_minimum_required(VERSION 3.20)

# ctest lists the tests from a directory of its own, whose only entry is the build: run in
# the build itself, it would write its log over the one that the check target reads.
set(lister ${BUILD_DIR}/tests/harness-listed)
file(MAKE_DIRECTORY ${lister})
file(WRITE ${lister}/CTestTestfile.cmake "subdirs(\"${BUILD_DIR}\")\n")
execute_process(COMMAND ${CTEST} --test-dir ${lister} --show-only=json-v1 OUTPUT_VARIABLE json
	COMMAND_ERROR_IS_FATAL ANY)

# Each test as JSON, its properties as {"name": NAME, "value": VALUE} in that order, the
# labels a list: {"name": "LABELS", "value": ["programs", "root"]}.
set(limited 0)
set(as_root 0)
string(JSON count LENGTH "${json}" tests)
foreach(i RANGE 1 ${count})
	math(EXPR i "${i} - 1")
	string(JSON test GET "${json}" tests ${i})
	string(JSON name GET "${test}" name)
	if(test MATCHES "\"LABELS\"[^]]*\"(programs|job)\"")
		math(EXPR limited "${limited} + 1")
		if(NOT test MATCHES "\"TIMEOUT\"")
			list(APPEND wrong "${name}: no time limit")
		endif()
	endif()
	string(JSON command GET "${test}" command 0)
	if(command MATCHES "_test$" AND (NOT test MATCHES "\"SKIP_RETURN_CODE\"[^}]*77"
			OR test MATCHES "\"SKIP_REGULAR_EXPRESSION\""))
		list(APPEND wrong "${name}: skips by other than its status 77")
	endif()
	if(name MATCHES "AsRoot$")
		math(EXPR as_root "${as_root} + 1")
		if(NOT test MATCHES "\"LABELS\"[^]]*\"root\"")
			list(APPEND wrong "${name}: needs root and has no label root")
		endif()
	endif()
endforeach()
# An empty list passes nothing.
if(limited EQUAL 0 OR as_root EQUAL 0)
	message(FATAL_ERROR "ctest lists ${limited} tests of the programs and the job, ${as_root} that need root")
endif()
if(wrong)
	list(JOIN wrong "\n  " wrong)
	message(FATAL_ERROR "tests that ctest would run wrongly:\n  ${wrong}")
endif()
