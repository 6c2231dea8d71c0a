# SPDX-License-Identifier: BSD-2-Clause
# Checks the hand-off's model, handoff.pml beside this script, with Spin. model/CMakeLists.txt
# makes the tests of it; CHECK says what this run does:
#   build     builds a verifier in the current directory: spin -a with DEFINES (a world, a
#             fault) on a copy of the model, then the C compiler on its pan.c, at
#             OPTIMIZE, with CC_OPTIONS besides the harness's own
#   steps     every statement and constant that the model's header quotes is still in its
#             program's source (SOURCE_DIR), word for word, and every step line is in the
#             form that this check reads
#   holds     runs the verifier in PAN_DIR on each claim of CLAIMS (a,b,...): each must hold
#   violated  runs it on the claim CLAIM: pan must find a violation of that claim, and of
#             no other
# With REFUSAL (a regular expression) set, the run must be refused with a message that
# matches it: the harness's tests of itself.
# Every run of the verifier must be an exhaustive search that completed: no bitstate, no
# search cut short by its depth or memory. PAN_OPTIONS go to pan (-a for the claims of
# liveness). Trails are left in the current directory, beside a copy of the model:
# `spin -t -p DEFINES handoff.pml` there replays the last one. Without spin it prints why
# and the test counts as skipped; with CI=true in the environment it fails.
#   cmake -DCHECK=... [-DDEFINES=...] [-DCLAIMS=...] [-DCLAIM=...] [-DPAN_DIR=...]
#         -DCC=C-COMPILER -DSOURCE_DIR=TOP-SOURCE-DIRECTORY -P check.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT MODEL)
	set(MODEL ${CMAKE_CURRENT_LIST_DIR}/handoff.pml)
endif()
if(NOT PAN_DIR)
	set(PAN_DIR .)
endif()
string(JOIN " " replay spin -t -p ${DEFINES} handoff.pml)

# A test of the harness itself: the same run must be refused, with a message that matches
# REFUSAL, for the test to pass.
if(DEFINED REFUSAL)
	set(args)
	foreach(variable CHECK CLAIMS CLAIM PAN_DIR PAN_OPTIONS MODEL SOURCE_DIR CC CC_OPTIONS)
		if(DEFINED ${variable})
			list(APPEND args "-D${variable}=${${variable}}")
		endif()
	endforeach()
	execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CMAKE_CURRENT_LIST_FILE}
		RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
	if(out MATCHES "model: Skipped")
		message(STATUS "${out}")
		return()
	endif()
	if(NOT failed OR NOT out MATCHES "${REFUSAL}")
		message(FATAL_ERROR "the harness did not refuse this run with \"${REFUSAL}\":\n${out}")
	endif()
	message(STATUS "refused, as it must be: ${CMAKE_MATCH_0}")
	return()
endif()

find_program(SPIN spin)
if(NOT SPIN)
	set(why "spin is not installed (Debian's package spin)")
	if("$ENV{CI}" STREQUAL "true" OR "$ENV{CI}" STREQUAL "1")
		message(FATAL_ERROR "${why}; CI is set, so this is a failure, not a skip")
	endif()
	message(STATUS "model: Skipped\n${why}")
	return()
endif()

# Runs the verifier on the claim; sets `errors` in the caller to the errors found, and
# `out` to pan's output, after a search that it checked was exhaustive and complete.
function(verify claim)
	if(NOT EXISTS ${PAN_DIR}/pan)
		message(FATAL_ERROR "${PAN_DIR}/pan: no verifier (its build is the test model_build_...)")
	endif()
	# The trail beside the model it replays on.
	if(NOT PAN_DIR STREQUAL ".")
		file(COPY ${PAN_DIR}/handoff.pml DESTINATION .)
	endif()
	execute_process(COMMAND ${PAN_DIR}/pan ${PAN_OPTIONS} -N ${claim} OUTPUT_VARIABLE out
		ERROR_VARIABLE out)
	if(NOT out MATCHES "errors: ([0-9]+)")
		message(FATAL_ERROR "${claim}: pan gave no result:\n${out}")
	endif()
	set(found ${CMAKE_MATCH_1})
	string(REGEX MATCH "[0-9.e+]+ states, stored" states "${out}")
	string(REGEX MATCH "depth reached [0-9]+" depth "${out}")
	message(STATUS "${claim}: errors: ${found}, ${states}, ${depth}")
	if(NOT out MATCHES "never claim[ \t]+\\+ \\(${claim}\\)")
		message(FATAL_ERROR "refused: ${claim}: pan did not search that claim:\n${out}")
	endif()
	if(NOT out MATCHES "\nFull statespace search for:")
		message(FATAL_ERROR "refused: ${claim}: the search was not exhaustive:\n${out}")
	endif()
	# A search that stops at the first violation says it did not complete; one that hit its
	# depth or memory bound, before or after, is cut short whatever it found.
	if(out MATCHES "depth too small|out of memory" OR (out MATCHES "Search not completed" AND found EQUAL 0))
		message(FATAL_ERROR "refused: ${claim}: the search was cut short:\n${out}")
	endif()
	set(errors ${found} PARENT_SCOPE)
	set(out "${out}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "build")
	# A violation is one of the claim's only while the model has no assert of its own.
	file(READ ${MODEL} text)
	if(text MATCHES "[^a-z_]assert *\\(")
		message(FATAL_ERROR "refused: the model has an assert: a violation could then be of no claim")
	endif()
	file(COPY ${MODEL} DESTINATION .)
	get_filename_component(name ${MODEL} NAME)
	if(NOT name STREQUAL "handoff.pml")
		file(RENAME ${name} handoff.pml)
	endif()
	execute_process(COMMAND ${SPIN} ${DEFINES} -a handoff.pml RESULT_VARIABLE failed
		OUTPUT_VARIABLE out ERROR_VARIABLE out)
	if(failed)
		message(FATAL_ERROR "spin -a failed:\n${out}")
	endif()
	# pan.c is generated: its warnings are Spin's, not ours. OPTIMIZE defaults to -O1, which
	# searches as fast as -O2 here and compiles in half the time; a verifier whose searches
	# are small is built faster without (-O0). COLLAPSE compresses the states stored, of
	# which a bitstate search (the harness's test of itself) stores none.
	if(NOT OPTIMIZE)
		set(OPTIMIZE -O1)
	endif()
	set(compress -DCOLLAPSE)
	if("-DBITSTATE" IN_LIST CC_OPTIONS)
		set(compress)
	endif()
	execute_process(COMMAND ${CC} ${OPTIMIZE} -w ${compress} ${CC_OPTIONS} -o pan pan.c
		RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
	if(failed)
		message(FATAL_ERROR "${CC} pan.c failed:\n${out}")
	endif()
elseif(CHECK STREQUAL "steps")
	# The header's step list: " *  S1  FILE | STATEMENT", each statement word for word in FILE.
	# Read as one text: the statements hold ";", which would split a list of lines.
	file(READ ${MODEL} text)
	string(REGEX MATCHALL "\n \\*  [A-Z][0-9]+ " lines "${text}")
	list(LENGTH lines expected)
	set(count 0)
	while(text MATCHES "\n \\*  ([A-Z][0-9]+)  +([^ \n]+)  +\\| ([^\n]*)(.*)$")
		set(text "${CMAKE_MATCH_4}")
		set(name ${CMAKE_MATCH_1})
		set(source ${CMAKE_MATCH_2})
		set(statement "${CMAKE_MATCH_3}")
		file(READ ${SOURCE_DIR}/${source} code)
		string(FIND "${code}" "${statement}" at)
		if(at LESS 0)
			message(FATAL_ERROR "refused: step ${name}: ${source} no longer has: ${statement}")
		endif()
		math(EXPR count "${count} + 1")
	endwhile()
	if(count EQUAL 0 OR NOT count EQUAL expected)
		message(FATAL_ERROR "refused: of the ${expected} steps of the model's header, ${count} are in the form \" *  S1  FILE  | STATEMENT\"")
	endif()
	message(STATUS "steps: the ${count} statements and constants quoted are in the sources")
elseif(CHECK STREQUAL "holds")
	string(REPLACE "," ";" CLAIMS "${CLAIMS}")
	foreach(claim IN LISTS CLAIMS)
		verify(${claim})
		if(errors)
			message(FATAL_ERROR "refused: ${claim} fails; `${replay}` here shows how:\n${out}")
		endif()
	endforeach()
elseif(CHECK STREQUAL "violated")
	verify(${CLAIM})
	# The model has no assert (see build), so a violation is the claim's.
	if(NOT errors)
		message(FATAL_ERROR "refused: no violation of ${CLAIM}")
	endif()
	message(STATUS "${CLAIM}: violated, as it must be; `${replay}` here shows how")
else()
	message(FATAL_ERROR "CHECK=${CHECK}: not a check of the model")
endif()
