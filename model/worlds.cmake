# SPDX-License-Identifier: BSD-2-Clause
# Sets model_worlds to the worlds of the model beside this file, from its own list (its
# mtype line), less the two of the hand-off claims.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/handoff.pml line REGEX "^mtype = { HAND_OFF, NEXT_CLIENT, ")
if(NOT line MATCHES "^mtype = { HAND_OFF, NEXT_CLIENT, ([A-Z_, ]+) }")
	message(FATAL_ERROR "handoff.pml: no line \"mtype = { HAND_OFF, NEXT_CLIENT, ... };\" of its worlds")
endif()
string(REPLACE ", " ";" model_worlds "${CMAKE_MATCH_1}")
