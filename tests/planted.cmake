# SPDX-License-Identifier: BSD-2-Clause
# The table of planted faults: each row a realistic fault and the check that must then
# fail. `plant(FILE FIND REPLACE CHECK)`: in FILE, relative to the top of the tree, the
# text FIND, which must stand there exactly once, becomes REPLACE, and then the CTest test
# CHECK must fail. Each row is the CTest test `planted:CHECK` (`planted:CHECK#2` for a
# second row on the same check), labelled `planted`; tests/plant.cmake runs it in a copy
# of the tree of its own. Every check of the project has a row here.

# programs

# job
# Arguments exactly as the usage line spells them.
plant(job/handoff_job.cpp "if (argc - arg != 2) {" "if (argc - arg < 1) {" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/LimitThenServerAlone)
plant(job/handoff_job.cpp [[argv[arg + 1][0] < '1' || argv[arg + 1][0] > '9' || ]] [[argv[arg + 1][0] == '0' || ]] Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/LimitWithSign)
plant(job/handoff_job.cpp [[std::strcmp(argv[arg], "--end") == 0]] [[std::strncmp(argv[arg], "--end", 5) == 0]] Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/OptionLongerThanEnd)
# SIGCHLD wakes the job, though its caller ignores it.
plant(job/handoff_job.cpp "ignored && signo != SIGCHLD ?" "ignored ?" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/StartedWithSigchldIgnoredClientLeavesProcess)
# A round cut short by a signal counts the time it took, so that no storm of signals holds a deadline off.
plant(job/handoff_job.cpp "counted += std::min(now - last, pause);" "counted += signo > 0 ? Clock::duration::zero() : std::min(now - last, pause);" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/ClientNeverEndsAmidStrays)
# It dies of the first signal that ended it, whatever comes during the clean-up.
plant(job/handoff_job.cpp "signo != SIGCHLD && !dying)" "signo != SIGCHLD)" MainJob.FirstSignalEndsJobWhateverComesDuringCleanUp)
# A last look for a signal after the last kill.
plant(job/handoff_job.cpp "if (!killed && (overdue || (last_look && signo <= 0)))" "if (!killed)" Output/PipeClosed.AfterLineDiesOfSigpipe/ClientsStatusLine)
# A leftover it may not kill is named whatever the reason, and the clean-up waits for one that does not end.
plant(job/handoff_job.cpp [[reason += reason.empty() || left.empty() ? left : "; " + left;]] [[reason = reason.empty() ? left : reason;]] Unkillable/Leftovers.NamedInLastLine/AfterFailure)
plant(job/handoff_job.cpp "(phase == READY && !server.pid) || last_look;" "(phase == READY && !server.pid) || phase == CLEAN_UP;" Unkillable/Leftovers.NamedInLastLine/NotEndingAfterKill)
# No kernel's list of its children, no job.
plant(job/handoff_job.cpp "O_RDONLY | O_CLOEXEC)) < 0)" "O_RDONLY | O_CLOEXEC)) < 0 && errno != ENOENT)" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/WithoutChildrenList)
# Without close_range, every descriptor past stderr is closed on exec, 3 too.
plant(job/handoff_job.cpp "for (int fd = 3; fd < sysconf(_SC_OPEN_MAX); ++fd)" "for (int fd = 4; fd < sysconf(_SC_OPEN_MAX); ++fd)" Programs/Kernels.ProgramsStartAsCallerStartsThem/WithoutCloseRange)
# Readiness from the segment only where Server's maps are root's alone, and only with Server its last attacher.
plant(job/handoff_job.cpp "segment.shm_lpid == server" "segment.shm_lpid != 0" MainJob.ServerUnreadableToJobsUserAsRoot)
plant(job/handoff_job.cpp "if (!readable && errno == EACCES) {" "if (!readable) {" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/ServersMapsUnreadable)
# Signals 32 and 33 are taken and died of, by the kernel's own calls.
plant(job/handoff_job.cpp "syscall(SYS_rt_sigprocmask, SIG_BLOCK, &taken, &caller_mask, 8);" "sigprocmask(SIG_BLOCK, reinterpret_cast<sigset_t *>(&taken), nullptr);" Sent/Signals.EndTheJobAsTheyEndAProcessAndNothingElse/Signal32)
plant(job/handoff_job.cpp "kill(getpid(), dying);" "raise(dying);" Sent/Signals.EndTheJobAsTheyEndAProcessAndNothingElse/Signal33)
# What Server says costs the job a page at most.
plant(job/handoff_job.cpp "F_SEAL_GROW | F_SEAL_SHRINK" "F_SEAL_SHRINK" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/ServerSaysTwentyMegabytes)
# A failed fork is a reason.
plant(job/handoff_job.cpp "if (program.pid < 0)" "if (program.pid < -1)" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/NoFork)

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
