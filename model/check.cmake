# SPDX-License-Identifier: BSD-2-Clause
# One test of the hand-off's model, handoff.pml beside this script (model/CMakeLists.txt
# makes them): with CHECK=steps, every statement that the model's header quotes is still
# in its program's source (SOURCE_DIR), word for word. Else it builds the verifier of
# WORLD in the current directory (breadth first with BFS, for the shortest trail) and runs
# it on each claim of HOLDS, which must hold, and of VIOLATED, which must be violated; with
# PAGE, the chart drawn by chart.awk from the last trail must equal the page's copy. Every
# run must report its own claim, assertions checked (and acceptance cycles, depth first),
# an exhaustive search not cut short, and at least FLOOR states; a violation must be the
# claim's, never an index error. `spin -t -T -DWORLD=... handoff.pml` here replays a trail.
#   cmake -DCC=C-COMPILER -DSOURCE_DIR=TOP [-DCHECK=steps] [-DWORLD=... -DHOLDS=a,b
#         -DVIOLATED=c,d -DFLOOR=N -DBFS=1 -DPAGE=FILE] -P check.cmake
cmake_minimum_required(VERSION 3.20)
set(model ${CMAKE_CURRENT_LIST_DIR}/handoff.pml)

if(CHECK STREQUAL "steps")
	file(READ ${model} text)
	string(REGEX MATCHALL "\n \\*  [A-Z][0-9]+  +[^ \n]+  +\\| [^\n]*" steps "${text}")
	list(LENGTH steps count)
	if(count LESS 10)
		message(FATAL_ERROR "the model's header quotes ${count} statements, not the 10 of its steps")
	endif()
	foreach(step IN LISTS steps)
		string(REGEX MATCH "([A-Z][0-9]+)  +([^ ]+)  +\\| (.*)" step "${step}")
		file(READ ${SOURCE_DIR}/${CMAKE_MATCH_2} code)
		string(FIND "${code}" "${CMAKE_MATCH_3}" at)
		if(at LESS 0)
			message(FATAL_ERROR "step ${CMAKE_MATCH_1}: ${CMAKE_MATCH_2} no longer has: ${CMAKE_MATCH_3}")
		endif()
	endforeach()
	return()
endif()

find_program(SPIN spin REQUIRED)
file(COPY ${model} DESTINATION .)
execute_process(COMMAND ${SPIN} -DWORLD=${WORLD} -a handoff.pml COMMAND_ERROR_IS_FATAL ANY)
# pan.c is generated: its warnings are Spin's. At -O0 it builds in a quarter of the time
# -O2 takes, more than these searches gain. BFS searches for no acceptance cycle (-a).
set(pan_options -a)
if(BFS)
	set(pan_options)
	set(search -DBFS)
endif()
execute_process(COMMAND ${CC} -O0 -DCOLLAPSE ${search} -w -o pan pan.c COMMAND_ERROR_IS_FATAL ANY)

function(verify claim violated floor)
	file(REMOVE handoff.pml.trail)
	execute_process(COMMAND ./pan ${pan_options} -N ${claim} OUTPUT_VARIABLE out ERROR_VARIABLE out)
	string(REGEX MATCH "([0-9]+) states, stored" states "${out}")
	set(states ${CMAKE_MATCH_1})
	string(REGEX MATCH "errors: ([0-9]+)" errors "${out}")
	message(STATUS "${claim}: ${errors}, ${states} states stored (floor ${floor})")
	set(need "never claim[ \t]+\\+ \\(${claim}\\)" "assertion violations\t\\+" "Full statespace search")
	if(NOT BFS)
		list(APPEND need "acceptance   cycles \t\\+")
	endif()
	foreach(pattern IN LISTS need)
		if(NOT out MATCHES "${pattern}")
			message(FATAL_ERROR "${claim}: pan did not report \"${pattern}\":\n${out}")
		endif()
	endforeach()
	if(out MATCHES "depth too small|out of memory|invalid array index" OR NOT states GREATER_EQUAL floor)
		message(FATAL_ERROR "${claim}: the search was cut short, or stored fewer than ${floor} states:\n${out}")
	endif()
	if(violated AND NOT out MATCHES "pan:1: assertion violated  !\\( !\\(")
		message(FATAL_ERROR "${claim}: no violation of the claim:\n${out}")
	elseif(NOT violated AND NOT (errors STREQUAL "errors: 0" AND NOT out MATCHES "Search not completed"))
		message(FATAL_ERROR "${claim} fails; `spin -t -T -DWORLD=${WORLD} handoff.pml` here shows how:\n${out}")
	endif()
endfunction()

# A test with claims that hold has its floor for them; the violations stop at the first.
string(REPLACE "," ";" HOLDS "${HOLDS}")
string(REPLACE "," ";" VIOLATED "${VIOLATED}")
foreach(claim IN LISTS HOLDS)
	verify(${claim} FALSE ${FLOOR})
	set(FLOOR 1)
endforeach()
foreach(claim IN LISTS VIOLATED)
	verify(${claim} TRUE ${FLOOR})
endforeach()
if(NOT PAGE)
	return()
endif()

# The chart of the last trail, and the page's copy: the lines after its marker up to the
# end of the block (.EE, or the closing fence).
execute_process(COMMAND ${SPIN} -DWORLD=${WORLD} -t -T handoff.pml OUTPUT_FILE replay
	COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(format ${PAGE} EXT)
execute_process(COMMAND awk -v format=${format} -f ${CMAKE_CURRENT_LIST_DIR}/chart.awk replay
	OUTPUT_VARIABLE chart COMMAND_ERROR_IS_FATAL ANY)
file(READ ${PAGE} page)
string(REGEX MATCH "(\\.\\\\\" chart|<!-- chart) ${VIOLATED}( -->)?\n(\\.EX|```)\n(([^.`][^\n]*\n)*)" copy "${page}")
if(NOT chart STREQUAL CMAKE_MATCH_4)
	file(WRITE chart "${chart}")
	message(FATAL_ERROR "${PAGE}: the chart of ${VIOLATED} is not what its trail draws (${CMAKE_CURRENT_BINARY_DIR}/chart):\n${chart}")
endif()
