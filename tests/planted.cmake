# SPDX-License-Identifier: BSD-2-Clause
# The table of planted faults: each row a realistic fault and the check that must then
# fail. `plant(FILE FIND REPLACE CHECK)`: in FILE, relative to the top of the tree, the
# text FIND, which must stand there exactly once, becomes REPLACE, and then the CTest test
# CHECK must fail. Each row is the CTest test `planted:CHECK` (`planted:CHECK#2` for a
# second row on the same check), labelled `planted`; tests/plant.cmake runs it in a copy
# of the tree of its own. Every check of the project has a row here.

# programs

# job

# model
plant(model/handoff.pml [[:: !written || !closed -> ended[c + 2] = FAILED;]] [[:: !written || !closed -> mark(i, c + 2); ended[c + 2] = FAILED;]] model_complete_outputs)
plant(model/handoff.pml [[		od;
		atomic {]] [[		od;
		mark(i, c + 2);
		atomic {]] model_complete_outputs)
plant(model/handoff.pml [[:: !written || !closed ->]] [[:: !closed ->]] model_complete_outputs)
plant(model/handoff.pml [[ended[c + 2] = FAILED;]] [[ended[c + 2] = TEXT;]] model_complete_outputs)
plant(model/handoff.pml [[segment[i].cell[1] = LETTER;]] [[segment[i].cell[1] = LETTER; segment[i].cell[2] = LETTER;]] model_complete_kill)
plant(model/handoff.pml [[segment[i].cell[1] = LETTER;]] [[segment[i].cell[1] = LETTER; segment[i].cell[2] = ZERO;]] model_complete_foreign)
plant(model/handoff.pml [[read_to[c] == 3 -> break]] [[read_to[c] == 4 -> break]] model_complete_foreign)
plant(model/handoff.pml [[segment[i].cell[0] == MARK ->]] [[segment[i].cell[0] != LETTER ->]] model_complete_foreign)
plant(model/handoff.pml [[segment[i].cell[0] == MARK ->]] [[segment[i].cell[0] == MARK || segment[i].cell[0] == ZERO ->]] model_complete_foreign)
plant(model/handoff.pml [[segment[i].cell[0] = LETTER;
			show(s, i, "stores a\n")]] [[segment[i].cell[0] = (segment[i].cell[0] == MARK -> MARK : LETTER);
			show(s, i, "stores a\n")]] model_hand_off)
plant(model/handoff.pml [[server_status[s] = 1;]] [[server_status[s] = 0;]] model_hand_off)
plant(model/handoff.pml [[:: removed[i] && attached[i] == 0 ->]] [[:: false ->]] model_complete_ipcrm)
plant(model/handoff.pml [[:: removed[i] && attached[i] == 0 ->]] [[:: removed[i] ->]] model_complete_ipcrm)
plant(model/handoff.pml [[:: att -> attached[i]--; att = false;]] [[:: att -> att = false;]] model_complete_kill)
plant(model/handoff.pml [[:: att -> attached[i]--;]] [[:: true -> attached[i]--;]] model_complete_kill)
plant(model/handoff.pml [[attached[i]++;]] [[attached[i] = 1;]] model_complete_outputs)
plant(model/handoff.pml [[attached[key] == 0; key = NONE]] [[attached[key] == 0]] model_complete_ipcrm)
plant(model/handoff.pml [[:: key != NONE && !(key == 0 && refused) ->]] [[:: key != NONE ->]] model_complete_foreign)
plant(model/handoff.pml [[:: key = 0; created = 1; segment[0].cell[0] = MARK;]] [[:: false -> key = 0; created = 1; segment[0].cell[0] = MARK;]] model_complete_outputs)
plant(model/handoff.pml [[show(p, 0, "Shmid!\n")]] [[show(p, key, "Shmid!\n")]] model_reach_before_fill)
plant(model/handoff.pml [[		:: in_world(KILL) -> world = KILL /* floor 270000 */
]] "" model_reach_killed)
plant(model/handoff.pml [["removes key\n"]] [["removes it\n"]] model_reach_key_removed)
plant(segment/handoff.7 "|           removes key" "|           removes it " model_reach_key_removed)
plant(server/Server.cpp "while (segment[0] != ACK_MARK)" [[while (segment[0] != '*')]] model_steps)
plant(model/check.cmake "set(pan_options -a)" "set(pan_options -a -A)" model_complete_kill)
plant(model/check.cmake "set(pan_options -a)" "set(pan_options)" model_complete_kill)
plant(model/check.cmake [[COMMAND ./pan ${pan_options}]] [[COMMAND ./pan ${pan_options} -m100]] model_complete_kill)
plant(model/check.cmake "-O0 -DCOLLAPSE" "-O0 -DBITSTATE" model_complete_kill)
plant(model/check.cmake "find_program(SPIN spin)" "find_program(SPIN spin6)" model_hand_off)
plant(model/check.cmake [[./pan ${pan_options} -N ${claim}]] [[./pan ${pan_options} -N complete]] model_complete_kill)
plant(model/chart.awk [["%-12s"]] [["%-11s"]] model_reach_right)
plant(model/handoff.pml "foreign_segment == 1)" "foreign_segment >= 1)" model_reach_output_failed)
plant(model/handoff.pml "segment[0].cell[0] = MARK; segment[0].cell[1] = LETTER" "segment[0].cell[0] = LETTER; segment[0].cell[1] = LETTER" model_reach_right)
plant(model/handoff.pml "ended[3] > LETTERS || lost ||" "ended[3] > LETTERS ||" model_reach_second_server)
plant(model/handoff.pml "#define killed (ended[0] == KILLED || ended[1] == KILLED ||" "#define killed (ended[0] == KILLED ||" model_complete_kill)
plant(model/handoff.pml "#define caveat (before_fill || second_server ||" "#define caveat (before_fill ||" model_complete_outputs)
plant(model/handoff.pml "#define second_server erased_by_server" "#define second_server (started[0] && started[1])" model_complete_outputs)
plant(model/handoff.pml "#define foreign_segment (foreign_shown || erased_by_other)" "#define foreign_segment (refused || tail == OTHER || foreign_shown || erased_by_other)" model_complete_foreign)

# harness

# check runner
plant(tests/check.cmake [["$ENV{CI}" MATCHES "^(true|1)$"]] [["$ENV{CI}" STREQUAL "1"]] check_runner)
plant(tests/check.cmake [[line MATCHES ": Skipped$"]] [[line MATCHES ": skipped$"]] check_runner)
plant(tests/check.cmake "if(failed)" [[if(failed EQUAL 1)]] check_runner)
plant(tests/support/main.cpp "return 77;" "return 0;" NamespaceRefused.TestSkipsSayingWhy)
plant(tests/skip_by_status.cmake [[_tests\\.cmake$]] [[_test\\.cmake$]] check_runner)
plant(tests/CMakeLists.txt [[set(skip "SKIP_RETURN_CODE 77")]] [[set(skip "")]] check_runner)

# build

# package

# lint

# CI
