# SPDX-License-Identifier: BSD-2-Clause
# Run after each build of the test executable NAME, as
# `cmake -DDIR=DIR -DNAME=NAME -P skip_by_status.cmake`: GoogleTest's discovery writes the
# lists of NAME's cases (DIR/NAME[N]_tests.cmake) with a SKIP_REGULAR_EXPRESSION that
# makes "[  SKIPPED ]" anywhere in a case's output a skip, a failed case's too. The cases
# skip by their status alone (support/main.cpp), so that expression goes from the lists.
cmake_minimum_required(VERSION 3.20)
file(GLOB lists ${DIR}/${NAME}[[][0-9]*[]]_tests.cmake)
foreach(list IN LISTS lists)
	file(READ ${list} text)
	string(REPLACE "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]" "" text "${text}")
	file(WRITE ${list} "${text}")
endforeach()
