# SPDX-License-Identifier: BSD-2-Clause
# Read by cpack (as CPACK_PROJECT_CONFIG_FILE) before it makes the package; configuring and
# building need none of this.
#
# Without a dpkg-shlibdeps that it can run, CPack makes a package without Depends, and says
# so only in two lines among its output; without `file` it stops late and vaguely. Stop at
# once instead, and name what to install. Each must be executable: under the old CMP0109,
# find_program takes a file that is only readable.
cmake_policy(PUSH)
cmake_policy(SET CMP0109 NEW)
find_program(HANDOFF_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT HANDOFF_DPKG_SHLIBDEPS)
	message(FATAL_ERROR "cpack needs a dpkg-shlibdeps that it can run, to compute the "
		"package's dependencies: install dpkg-dev (apt-get install dpkg-dev)")
endif()
find_program(HANDOFF_FILE file)
if(NOT HANDOFF_FILE)
	message(FATAL_ERROR "cpack needs the program file to find the programs among the "
		"package's files: install file (apt-get install file)")
endif()
cmake_policy(POP)

# Every time stamp in the package (the ar members, and each file and directory in the
# control and data tarballs) is CPack's SOURCE_DATE_EPOCH, so that the same sources give
# the same package bytes wherever, whenever and however they arrived (a git checkout or a
# source archive). Where the caller sets none, it is the date of the changelog's trailer
# line, read by dpkg-parsechangelog, as Debian's own builds take it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
	execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_HANDOFF_CHANGELOG}" -S Timestamp
		OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
	set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
