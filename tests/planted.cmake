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

# harness

# check runner
plant(tests/check.cmake [["$ENV{CI}" MATCHES "^(true|1)$"]] [["$ENV{CI}" STREQUAL "1"]] check_runner)
plant(tests/check.cmake [[line MATCHES ": Skipped$"]] [[line MATCHES ": skipped$"]] check_runner)
plant(tests/check.cmake "if(failed)" [[if(failed EQUAL 1)]] check_runner)
plant(tests/support/main.cpp "return 77;" "return 0;" NamespaceRefused.TestSkipsSayingWhy)
plant(tests/skip_by_status.cmake [[_tests\\.cmake$]] [[_test\\.cmake$]] check_runner)
plant(tests/CMakeLists.txt [[set(skip "SKIP_RETURN_CODE 77")]] [[set(skip "")]] check_runner)
plant(tests/plant.cmake [[if(NOT CMAKE_MATCH_1 STREQUAL "fail")]] [[if(CMAKE_MATCH_1 STREQUAL "run")]] plant_runner)
plant(tests/plant.cmake [["${planted_find}" last REVERSE)]] [["${planted_find}" last)]] plant_runner)

# build

# package

# lint

# CI
