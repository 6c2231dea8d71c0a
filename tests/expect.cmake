# SPDX-License-Identifier: BSD-2-Clause
# For the runners' own tests: expect(PASSES WORDS COMMAND...) runs COMMAND, and fails unless
# it ends with status 0 exactly when PASSES, and its output holds WORDS.
function(expect passes words)
	execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
	string(FIND "${output}" "${words}" at)
	if((failed AND passes) OR (NOT failed AND NOT passes) OR at EQUAL -1)
		message(FATAL_ERROR "${ARGN}\nended with status ${failed}, and was to ${passes} pass saying \"${words}\":\n${output}")
	endif()
endfunction()
