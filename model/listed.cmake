# SPDX-License-Identifier: BSD-2-Clause
# Checks that the build in BUILD_DIR has every test, labelled `model`, that the model beside
# this script calls for, so that a test dropped from model/CMakeLists.txt, or the model's
# folder dropped from the build, is a failure and not a smaller run that passes:
#   model_steps, model_hand_off     the header's ties to the code, the hand-off claims,
#   model_attaches_removed          the attach of a removed segment
#   model_caveats_complete_WORLD    with model_caveats_complete_WORLD_marked and
#                                   model_right_WORLD, for each world of its mtype line
#   model_reach_CAVEAT              for each claim reach_CAVEAT
#   model_fault_NAME                for each FAULT_NAME that the model compiles in
#   model_harness_refuses_...       the harness's tests of itself, listed here
#   cmake -DBUILD_DIR=... -DCTEST=... -P listed.cmake
cmake_minimum_required(VERSION 3.20)

set(expected model_steps model_hand_off model_attaches_removed)
foreach(refusal cut_short bitstate failing_claim other_claim changed_statement unread_step
		assert)
	list(APPEND expected model_harness_refuses_${refusal})
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/worlds.cmake)
foreach(world IN LISTS model_worlds)
	string(TOLOWER ${world} world)
	list(APPEND expected model_caveats_complete_${world} model_caveats_complete_${world}_marked
		model_right_${world})
endforeach()
file(READ ${CMAKE_CURRENT_LIST_DIR}/handoff.pml text)
string(REGEX MATCHALL "\nltl reach_[a-z_]+" reaches "${text}")
foreach(reach IN LISTS reaches)
	string(REPLACE "\nltl " "model_" reach "${reach}")
	list(APPEND expected ${reach})
endforeach()
string(REGEX MATCHALL "(ifdef |ifndef |defined\\()FAULT_[A-Z0-9_]+" faults "${text}")
foreach(fault IN LISTS faults)
	string(REGEX REPLACE ".*FAULT_" "" fault "${fault}")
	string(TOLOWER model_fault_${fault} fault)
	list(APPEND expected ${fault})
endforeach()
list(REMOVE_DUPLICATES expected)

# ctest lists the tests from a directory of its own, whose only entry is the build: run in
# the build itself, it would write its log over the one that the check target reads for
# the reasons of skipped tests.
set(lister ${BUILD_DIR}/model-listed)
file(MAKE_DIRECTORY ${lister})
file(WRITE ${lister}/CTestTestfile.cmake "subdirs(\"${BUILD_DIR}\")\n")
execute_process(COMMAND ${CTEST} --test-dir ${lister} -N -L "^model$" OUTPUT_VARIABLE out
	ERROR_VARIABLE out RESULT_VARIABLE failed)
if(failed)
	message(FATAL_ERROR "ctest -N failed:\n${out}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [a-z0-9_]+" lines "${out}")
set(tests)
foreach(line IN LISTS lines)
	string(REGEX REPLACE ".*: " "" line "${line}")
	list(APPEND tests ${line})
endforeach()
set(missing)
foreach(test IN LISTS expected)
	if(NOT test IN_LIST tests)
		list(APPEND missing ${test})
	endif()
endforeach()
list(LENGTH expected count)
if(missing)
	string(REPLACE ";" " " missing "${missing}")
	message(FATAL_ERROR "of the ${count} tests that the model calls for, these are not in the build (label model): ${missing}")
endif()
message(STATUS "the ${count} tests that the model calls for are all in the build")
