# SPDX-License-Identifier: BSD-2-Clause
# Checks the hand-off's model, handoff.pml beside this script, with Spin: builds the
# verifier (spin -a, then the C compiler on its pan.c) in the current directory and runs
# the claims that CHECK names, exhaustively. model/CMakeLists.txt makes one test of each:
#   caveats_complete_WORLD
#                      the caveats are complete in the world WORLD of the model, with the
#                      assertions (no false mark, bounds); and every statement that the
#                      model's header quotes is still in its program's source
#   reach_CAVEAT       the caveat has a trail in the world WORLD of the model: a run that
#                      goes wrong with it alone
#   hand_off           hand_off and next_client, under weak fairness
#   FAULT_...          the model with that fault: some claim must fail; the hand-off
#                      claims are tried first, then the caveats in WORLD where one is
#                      given, then in every world
# Fails on any error, on a caveat without a trail, and on a search cut short. Without spin
# it prints why and the test counts as skipped; with CI=true in the environment it fails.
#   cmake -DCHECK=... -DCC=C-COMPILER -DSOURCE_DIR=TOP-SOURCE-DIRECTORY -P check.cmake
cmake_minimum_required(VERSION 3.20)

set(model ${CMAKE_CURRENT_LIST_DIR}/handoff.pml)

find_program(SPIN spin)
if(NOT SPIN)
	set(why "spin is not installed (Debian's package spin)")
	if("$ENV{CI}" STREQUAL "true" OR "$ENV{CI}" STREQUAL "1")
		message(FATAL_ERROR "${why}; CI is set, so this is a failure, not a skip")
	endif()
	message(STATUS "model: Skipped\n${why}")
	return()
endif()

# Builds the verifier for the model with these spin options, from a copy here, beside
# which pan leaves its trails: `spin -t -p OPTIONS handoff.pml` here shows the last one.
function(build)
	file(COPY ${model} DESTINATION .)
	execute_process(COMMAND ${SPIN} ${ARGN} -a handoff.pml RESULT_VARIABLE failed OUTPUT_VARIABLE out
		ERROR_VARIABLE out)
	if(failed)
		message(FATAL_ERROR "spin -a failed:\n${out}")
	endif()
	# pan.c is generated: its warnings are Spin's, not ours. -O1 searches as fast as -O2
	# here, and compiles in half the time.
	execute_process(COMMAND ${CC} -O1 -w -DCOLLAPSE -DNFAIR=8 -o pan pan.c RESULT_VARIABLE failed
		OUTPUT_VARIABLE out ERROR_VARIABLE out)
	if(failed)
		message(FATAL_ERROR "${CC} pan.c failed:\n${out}")
	endif()
endfunction()

# Runs the claim; sets `errors` in the caller to the errors found, after a complete search.
function(verify claim)
	execute_process(COMMAND ./pan ${ARGN} -N ${claim} RESULT_VARIABLE failed OUTPUT_VARIABLE out
		ERROR_VARIABLE out)
	if(NOT out MATCHES "errors: ([0-9]+)")
		message(FATAL_ERROR "${claim}: pan gave no result:\n${out}")
	endif()
	set(errors ${CMAKE_MATCH_1} PARENT_SCOPE)
	set(found ${CMAKE_MATCH_1})
	string(REGEX MATCH "[0-9.e+]+ states, stored" states "${out}")
	string(REGEX MATCH "assertion violated [^\n]*" violated "${out}")
	string(SUBSTRING "${violated}" 0 72 violated) # a claim's violation is its whole formula
	message(STATUS "${claim}: errors: ${found}, ${states}; ${violated}")
	if(out MATCHES "depth too small|out of memory|Search not completed" AND found EQUAL 0)
		message(FATAL_ERROR "${claim}: the search was cut short:\n${out}")
	endif()
endfunction()

if(CHECK MATCHES "^caveats_complete_")
	# The header's step list: " *  S1  FILE | STATEMENT", each statement word for word in FILE.
	# Read as one text: the statements hold ";", which would split a list of lines.
	file(READ ${model} text)
	set(count 0)
	while(text MATCHES "\n \\*  ([SC][0-9]+) +([^ \n]+) +\\| ([^\n]*)(.*)$")
		set(text "${CMAKE_MATCH_4}")
		set(name ${CMAKE_MATCH_1})
		set(source ${CMAKE_MATCH_2})
		set(statement "${CMAKE_MATCH_3}")
		file(READ ${SOURCE_DIR}/${source} code)
		string(FIND "${code}" "${statement}" at)
		if(at LESS 0)
			message(FATAL_ERROR "step ${name}: ${source} no longer has: ${statement}")
		endif()
		math(EXPR count "${count} + 1")
	endwhile()
	if(count LESS 10)
		message(FATAL_ERROR "the model's header names only ${count} steps of the programs")
	endif()
	build(-DWORLD=${WORLD})
	verify(caveats_complete)
	if(errors)
		message(FATAL_ERROR "caveats_complete fails in the world ${WORLD}: a hand-off goes wrong with no caveat")
	endif()
elseif(CHECK MATCHES "^reach_")
	build(-DWORLD=${WORLD})
	verify(${CHECK})
	if(NOT errors)
		message(FATAL_ERROR "${CHECK}: no trail in the world ${WORLD}: the caveat is no longer reachable")
	endif()
elseif(CHECK STREQUAL "hand_off")
	build(-DHAND_OFF_ONLY)
	foreach(claim hand_off next_client)
		verify(${claim} -a -f)
		if(errors)
			message(FATAL_ERROR "${claim} fails")
		endif()
	endforeach()
elseif(CHECK MATCHES "^FAULT_")
	# The smaller world first: most faults show there at once.
	build(-D${CHECK} -DHAND_OFF_ONLY)
	verify(hand_off -a -f)
	set(total ${errors})
	verify(next_client -a -f)
	math(EXPR total "${total} + ${errors}")
	if(NOT total AND WORLD)
		build(-D${CHECK} -DWORLD=${WORLD})
		verify(caveats_complete)
		set(total ${errors})
	endif()
	if(NOT total)
		build(-D${CHECK})
		verify(caveats_complete)
		set(total ${errors})
	endif()
	if(NOT total)
		message(FATAL_ERROR "${CHECK}: no claim fails; the model no longer finds this fault")
	endif()
else()
	message(FATAL_ERROR "CHECK=${CHECK}: not a check of the model")
endif()
