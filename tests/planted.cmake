# SPDX-License-Identifier: BSD-2-Clause
# The table of planted faults, every check's: `plant(FILE FIND REPLACE CHECK)`, a realistic
# fault in FILE (from the top of the tree), whose text FIND, there exactly once, becomes
# REPLACE, and the CTest test CHECK, which must then fail. Each row is the test
# `planted:CHECK` (`planted:CHECK#2` for a second on the same check), labelled `planted`,
# which tests/plant.cmake runs in a copy of the tree of its own.

# programs
plant(segment/segment.h "SEGMENT_KEY = 5678" "SEGMENT_KEY = 5687" Users/CompleteHandOff.ServerFillsNewSegmentAndClientAcknowledges/SameUser)
plant(segment/segment.h "SEGMENT_SIZE = 27" "SEGMENT_SIZE = 26" Segments/ClientPrints.TextUpToFirstZeroByteThenMarks/NoZeroByteStopsAtLastByte)
plant(segment/segment.h "SEGMENT_MODE = 0666" "SEGMENT_MODE = 0644" Users/CompleteHandOff.ServerFillsNewSegmentAndClientAcknowledges/AnotherUserAsRoot)
plant(segment/segment.h [[ACK_MARK = '*']] [[ACK_MARK = '+']] Segments/ClientPrints.TextUpToFirstZeroByteThenMarks/AlreadyAcknowledged)
plant(segment/segment.h "(create ? IPC_CREAT : 0)" "IPC_CREAT" Failures/Reports.MessageWithoutNewlineAndStatus1/ClientWithoutSegmentCreatesNone)
plant(segment/segment.h "(create ? IPC_CREAT : 0)" "(create ? IPC_CREAT | IPC_EXCL : 0)" Segments/ServerReuses.SegmentAndWaitsForNewMark/Acknowledged)
plant(segment/segment.h "SEGMENT_MODE | (create ? IPC_CREAT : 0)" "create ? SEGMENT_MODE | IPC_CREAT : 0" Failures/Reports.MessageWithoutNewlineAndStatus1/ClientWithoutWriteAccess)
plant(segment/segment.h "if (shmid < 0)" "if (shmid == 0)" Failures/Reports.MessageWithoutNewlineAndStatus1/ServerWithoutWriteAccess)
plant(segment/segment.h [[std::printf("Shmid!");]] [[std::puts("Shmid!");]] Failures/Reports.MessageWithoutNewlineAndStatus1/ClientOnTooSmallSegment)
plant(segment/segment.h [[std::printf("Shmid!");]] [[std::printf("Shmid");]] Failures/Reports.MessageWithoutNewlineAndStatus1/ServerOnTooSmallSegment)
plant(segment/segment.h [[std::printf("Shmid!");]] [[std::fprintf(stderr, "Shmid!");]] Callers/MessageOnClosedPipe.KillsBySigpipeUnlessCallerIgnoresIt/Server)
plant(segment/segment.h [[std::printf("Shmid!");]] [[std::perror("Shmid!");]] Callers/MessageOnClosedPipe.KillsBySigpipeUnlessCallerIgnoresIt/ClientSigpipeIgnored)
plant(segment/segment.h [["Shmid!");
		std::exit(1);]] [["Shmid!");
		std::_Exit(1);]] Callers/MessageOnClosedPipe.KillsBySigpipeUnlessCallerIgnoresIt/Client)
plant(segment/segment.h [["Shmid!");
		std::exit(1);]] [["Shmid!");
		std::exit(2);]] Callers/MessageOnClosedPipe.KillsBySigpipeUnlessCallerIgnoresIt/ServerSigpipeIgnored)
plant(segment/segment.h [[std::printf("Shmat");]] [[std::printf("Shmat\n");]] Failures/Reports.MessageWithoutNewlineAndStatus1/ClientAttachFails)
plant(segment/segment.h [["Shmat");
		std::exit(1);
]] [["Shmat");
]] Failures/Reports.MessageWithoutNewlineAndStatus1/ServerAttachFailsLeavingEmptySegment)
plant(segment/segment.h "address == reinterpret_cast<void *>(-1)" "address == nullptr" HandOff.ClientThatCannotAttachLeavesServerWaiting)
plant(server/Server.cpp "attach_segment(true)" "attach_segment(false)" HandOff.KeyRemovedWhileServerWaitsIsNeverAcknowledged)
plant(server/Server.cpp [[letter <= 'z']] [[letter < 'z']] HandOff.SecondServerErasesMarkFirstHasNotSeen)
plant(server/Server.cpp [[*position++ = letter;]] [[*++position = letter;]] Users/CompleteHandOff.ServerFillsNewSegmentAndClientAcknowledges/SameUser)
plant(server/Server.cpp "while (segment[0] != ACK_MARK)" [[while (segment[0] == 'a')]] Segments/ServerReuses.SegmentAndWaitsForNewMark/Larger)
plant(server/Server.cpp "sleep(1)" "usleep(10000)" HandOff.WaitingServerSleepsOneSecondBetweenReadsAndPrintsNothing)
plant(server/Server.cpp "sleep(1)" "sleep(2)" HandOff.WaitingServerSleepsOneSecondBetweenReadsAndPrintsNothing)
plant(server/Server.cpp [[	volatile char *position = segment;
]] [[	if (segment[0] == ACK_MARK)
		std::exit(1);
	volatile char *position = segment;
]] HandOff.MarkBeforeFillIsOverwrittenAndNextClientEndsServer)
plant(server/Server.cpp [[std::exit(1);]] [[std::exit(0);]] HandOff.SecondServerErasesMarkFirstHasNotSeen)
plant(client/Client.cpp "attach_segment(false)" "attach_segment(true)" Failures/Reports.MessageWithoutNewlineAndStatus1/ClientWithoutSegmentCreatesNone)
plant(client/Client.cpp "offset < SEGMENT_SIZE" "offset <= SEGMENT_SIZE" Segments/ClientPrints.TextUpToFirstZeroByteThenMarks/NoZeroByteStopsAtLastByte)
plant(client/Client.cpp [[offset = 0; offset < SEGMENT_SIZE;]] [[offset = 0;;]] Segments/ClientPrints.TextUpToFirstZeroByteThenMarks/LargerSegmentWithoutZeroByte)
plant(client/Client.cpp [[break;]] [[continue;]] Segments/ClientPrints.TextUpToFirstZeroByteThenMarks/StopsAtFirstZeroByte)
plant(client/Client.cpp [[if (byte == '\0')]] [[if (byte <= '\0')]] Segments/ClientPrints.TextUpToFirstZeroByteThenMarks/EightBitBytesAsTheyAre)
plant(client/Client.cpp [[		if (byte == '\0')
			break;
		std::putchar(static_cast<unsigned char>(byte));
]] [[		std::putchar(static_cast<unsigned char>(byte));
		if (byte == '\0')
			break;
]] Segments/ClientPrints.TextUpToFirstZeroByteThenMarks/Empty)
plant(client/Client.cpp [[	std::putchar('\n');
]] "" Segments/ClientPrints.TextUpToFirstZeroByteThenMarks/Filled)
plant(client/Client.cpp [[	segment[0] = ACK_MARK;
]] "" Segments/ClientPrints.TextUpToFirstZeroByteThenMarks/PartlyFilled)
plant(client/Client.cpp [[volatile char *segment = attach_segment(false);
]] [[volatile char *segment = attach_segment(false);
	segment[0] = ACK_MARK;
]] HandOff.ClientKilledBeforeMarkLeavesServerWaiting)
plant(client/Client.cpp [[	bool failed = std::ferror(stdout) != 0;
]] [[	segment[0] = ACK_MARK;
	bool failed = std::ferror(stdout) != 0;
]] Stdouts/Undelivered.ClientStoresNoMarkAndFails/BrokenPipe)
plant(client/Client.cpp "std::ferror(stdout) != 0" "false" Stdouts/Undelivered.ClientStoresNoMarkAndFails/ReadOnlyTerminal)
plant(client/Client.cpp "std::fclose(stdout) == EOF || failed" "failed" Stdouts/Undelivered.ClientStoresNoMarkAndFails/FullDevice)
plant(client/Client.cpp "std::fclose(stdout) == EOF" "std::fflush(stdout) == EOF" Stdouts/Undelivered.ClientStoresNoMarkAndFails/CloseFails)
plant(client/Client.cpp [[std::exit(1);]] [[std::exit(0);]] Stdouts/Undelivered.ClientStoresNoMarkAndFails/ClosedStdout)
plant(client/Client.cpp [[std::exit(1);]] [[std::exit(2);]] Stdouts/Undelivered.ClientStoresNoMarkAndFails/BrokenPipeSigpipeIgnored)
plant(client/Client.cpp [[std::exit(0);]] [[std::exit(1);]] HandOff.MarkBeforeFillIsOverwrittenAndNextClientEndsServer)

# job
plant(job/handoff_job.cpp "bool at_once = !server.pid ||" "bool at_once = (phase == READY && !server.pid) ||" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/NotSubreaper)
plant(job/handoff_job.cpp "pauses[] = {milliseconds(200)," "pauses[] = {milliseconds(50)," Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/ServerNeverFills)
plant(job/handoff_job.cpp [[	callers = children();
]] "" MainJob.CallersChildrenLeftAlone)
plant(job/handoff_job.cpp "pauses[] = {milliseconds(200)," "pauses[] = {milliseconds(1000)," MainJob.ClientRunsSoonAfterServerWaits)
plant(job/handoff_job.cpp "SIGTTOU, SIGCONT, SIGURG" "SIGTTOU, SIGURG" MainJob.ContinuedWithoutStopKeepsDeadline)
plant(job/handoff_job.cpp "int limits[4] = {20, 3, 3, 5}" "int limits[4] = {30, 3, 3, 5}" MainJob.DefaultReadyLimitIs20SecondsOfMonotonicClock)
plant(job/handoff_job.cpp "std::_Exit(128 + dying);" "std::_Exit(1);" MainJob.FirstOfItsPidNamespaceExitsAsIfKilledAsRoot)
plant(job/handoff_job.cpp "signo != SIGCHLD && !dying)" "signo != SIGCHLD && !dying && phase != CLEAN_UP)" MainJob.SignalDuringFinalCleanUp)
plant(job/handoff_job.cpp "ended = waitpid(child, &w, WNOHANG) == child;" "ended = (child == server.pid || child == client.pid) && waitpid(child, &w, WNOHANG) == child;" MainJob.StraysReapedAsTheyEnd)
plant(job/handoff_job.cpp [[			if (reason.empty() && (std::fflush(stdout) != 0 || std::ferror(stdout)))
				fail("cannot write the exit statuses");
]] "" MainJob.TerminalGoneBeforeServersLine)
plant(job/handoff_job.cpp [[(std::puts("Client exit status: 0"), std::fflush(stdout), SERVER_END)]] [[(std::puts("Client exit status: 0"), SERVER_END)]] MainJob.TerminatedAfterClient)
plant(job/handoff_job.cpp "counted += std::min(now - last, pause);" "counted += now - last;" Stopped/Stops.LeaveOutTimeStoppedAndTakeWhatCameMeanwhile/WhileServerFills)
# Arguments exactly as the usage line spells them.
plant(job/handoff_job.cpp "if (argc - arg != 2) {" "if (argc - arg < 1) {" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/LimitThenServerAlone)
plant(job/handoff_job.cpp [[argv[arg + 1][0] < '1' || argv[arg + 1][0] > '9' || ]] [[argv[arg + 1][0] == '0' || ]] Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/LimitWithSign)
plant(job/handoff_job.cpp [[std::strcmp(argv[arg], "--end") == 0]] [[std::strncmp(argv[arg], "--end", 5) == 0]] Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/OptionLongerThanEnd)
# SIGCHLD wakes the job, though its caller ignores it.
plant(job/handoff_job.cpp "ignored && signo != SIGCHLD ?" "ignored ?" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/StartedWithSigchldIgnoredClientLeavesProcess)
# A round cut short by a signal counts the time it took, so that no storm of signals holds a deadline off.
plant(job/handoff_job.cpp "counted += std::min(now - last, pause);" "counted += signo > 0 ? nanoseconds::zero() : std::min(now - last, pause);" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/ClientNeverEndsAmidStrays)
# It dies of the first signal that ended it, whatever comes during the clean-up.
plant(job/handoff_job.cpp "signo != SIGCHLD && !dying)" "signo != SIGCHLD)" MainJob.FirstSignalEndsJobWhateverComesDuringCleanUp)
# A last look for a signal after the last kill.
plant(job/handoff_job.cpp "if (!killed && (overdue || (last_look && signo <= 0)))" "if (!killed)" Output/PipeClosed.AfterLineDiesOfSigpipe/ClientsStatusLine)
# A leftover it may not kill is named whatever the reason, and the clean-up waits for one that does not end.
plant(job/handoff_job.cpp [[reason += reason.empty() || left.empty() ? left : "; " + left;]] [[reason = reason.empty() ? left : reason;]] Unkillable/Leftovers.NamedInLastLine/AfterFailure)
plant(job/handoff_job.cpp "!server.pid || last_look;" "!server.pid || phase == CLEAN_UP;" Unkillable/Leftovers.NamedInLastLine/NotEndingAfterKill)
# No kernel's list of its children, no job.
plant(job/handoff_job.cpp "if (phase != CLEAN_UP && children_list < 0)" "if (phase != CLEAN_UP && children_list < 0 && errno != ENOENT)" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/WithoutChildrenList)
# Without close_range, every descriptor past stderr is closed on exec, 3 too.
plant(job/handoff_job.cpp "for (int fd = 3; fd < sysconf(_SC_OPEN_MAX); ++fd)" "for (int fd = 4; fd < sysconf(_SC_OPEN_MAX); ++fd)" Programs/Kernels.ProgramsStartAsCallerStartsThem/WithoutCloseRange)
# Readiness from the segment only where Server's maps are root's alone, and only with Server its last attacher.
plant(job/handoff_job.cpp "segment.shm_lpid == server.pid" "segment.shm_lpid != 0" MainJob.ServerUnreadableToJobsUserAsRoot)
plant(job/handoff_job.cpp "if (!readable && errno == EACCES)" "if (!readable)" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/ServersMapsUnreadable)
# Signals 32 and 33 are taken and died of, by the kernel's own calls.
plant(job/handoff_job.cpp "syscall(SYS_rt_sigprocmask, SIG_BLOCK, &taken, &caller_mask, 8);" "sigprocmask(SIG_BLOCK, reinterpret_cast<sigset_t *>(&taken), nullptr);" Sent/Signals.EndTheJobAsTheyEndAProcessAndNothingElse/Signal32)
plant(job/handoff_job.cpp "kill(getpid(), dying);" "raise(dying);" Sent/Signals.EndTheJobAsTheyEndAProcessAndNothingElse/Signal33)
# What Server says costs the job a page at most.
plant(job/handoff_job.cpp "F_SEAL_GROW | F_SEAL_SHRINK" "F_SEAL_SHRINK" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/ServerSaysTwentyMegabytes)
# A failed fork is a reason.
plant(job/handoff_job.cpp "if (program.pid < 0)" "if (program.pid < -1)" Servers/Outcomes.TrueHandOffOrBoundedFailureWithReason/NoFork)

# model
plant(model/handoff.pml [[		:: in_world(FOREIGN) -> world = FOREIGN /* floor 380000 */
]] "" model_reach_foreign_segment)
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
plant(model/check.cmake "find_program(SPIN spin REQUIRED)" "find_program(SPIN spin6 REQUIRED)" model_hand_off)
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
plant(tests/support/spawn.h [[			set_disposition(signo, SIG_DFL);]] [[			signal(signo, SIG_DFL);]] Asked/StartedProgram.GetsNoSignalStateOrDescriptorOfTheTests/Nothing)
plant(tests/support/namespace.h "if (ipc_namespace() == outside || shmget(KEY, 0, 0) >= 0)"
	"if (ipc_namespace() != outside && shmget(KEY, 0, 0) >= 0)" HandOff.PrivateIpcRefusesTheNamespaceItWasIn)
plant(tests/support/private_ipc.cpp "return 77;" "return 1;" HandOff.PrivateIpcRefusesTheNamespaceItWasIn)
plant(tests/support/private_ipc.cpp "std::string why = support::enter_private_ipc_namespace();"
	"std::string why;" HandOff.PrivateIpcRunsItsCommandInANamespaceOfItsOwn)
plant(tests/support/eventually.h [[return false;]] [[return true;]] Eventually.FalseOnlyOnceAskedAtItsDeadline)
plant(tests/support/eventually.h [[if (holds())
			return true;
		if (last)
			return false;]] [[if (last)
			return false;
		if (holds())
			return true;]] Eventually.FalseOnlyOnceAskedAtItsDeadline)
plant(tests/support/fixture.h [[				kill(-process.pid, SIGKILL); // with whatever it started
]] "" LeftRunning.IsKilledAndReapedByTearDownWithWhatItStarted)
plant(tests/support/fixture.h [[				waitpid(process.pid, nullptr, 0);
]] "" LeftRunning.IsKilledAndReapedByTearDownWithWhatItStarted)
plant(tests/support/fixture.h [[		// The rest of its last page, which the mapping covers too, spoilt: a read past its end shows.
		std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
		std::size_t end = contents.size();
		std::memset(static_cast<char *>(address) + end, '#', (end + page - 1) / page * page - end);
]] "" HandOff.CreatedSegmentSpoilsTheRestOfItsPage)
plant(tests/support/segment.h "read_segment() == contents" [[read_segment().value_or("").starts_with(contents)]] HandOff.WaitForSegmentWantsItsEveryByte)
plant(tests/support/namespace.h "ipc_namespace() == outside" "ipc_namespace() == 0" Namespaces/NamespaceNotFresh.TestNeverRunsInItSayingWhy/Same)
plant(tests/support/namespace.h " || shmget(KEY, 0, 0) >= 0)" ")" Namespaces/NamespaceNotFresh.TestNeverRunsInItSayingWhy/HoldingKey)
plant(tests/support/spawn.h [[	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
		child_fails(argv[0], "PR_SET_PDEATHSIG");
]] "" HandOff.KilledTestLeavesNothingRunning)
plant(tests/support/spawn.h [[		set_disposition(signo, SIG_IGN);]] [[		signal(signo, SIG_IGN);]] Asked/StartedProgram.GetsNoSignalStateOrDescriptorOfTheTests/Nothing)
plant(tests/support/spawn.h [[sigprocmask(SIG_SETMASK, &mask, nullptr);]] [[sigprocmask(SIG_BLOCK, &mask, nullptr);]] Asked/StartedProgram.GetsNoSignalStateOrDescriptorOfTheTests/Nothing)
plant(tests/support/spawn.h [[	for (int signo : ignored)
		set_disposition(signo, SIG_IGN);
]] "" Asked/StartedProgram.GetsNoSignalStateOrDescriptorOfTheTests/HangUpIgnoredTermBlockedDescriptorPassed)
plant(tests/support/spawn.h [[	for (int fd : options.passed)
		if (fcntl(fd, F_SETFD, 0) != 0)
			child_fails(argv[0], "pass a descriptor");
]] "" Asked/StartedProgram.GetsNoSignalStateOrDescriptorOfTheTests/HangUpIgnoredTermBlockedDescriptorPassed)
plant(tests/CMakeLists.txt "PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77" "PROPERTIES SKIP_RETURN_CODE 77" harness_tests_declared)
plant(tests/CMakeLists.txt [[${ARGN};root]] [[${ARGN}]] harness_tests_declared)
plant(tests/support/fixture.h "WEXITED | WNOHANG | WNOWAIT" "WEXITED | WNOHANG" Segments/ServerReuses.SegmentAndWaitsForNewMark/Acknowledged)
plant(tests/support/spawn.h "setgid(NOBODY) != 0 || setuid(NOBODY) != 0" "setuid(NOBODY) != 0 || setgid(NOBODY) != 0" Failures/Reports.MessageWithoutNewlineAndStatus1/ServerWithoutWriteAccess)
plant(tests/support/segment.h [[info.shm_segsz);]] [[SIZE);]] Segments/ServerReuses.SegmentAndWaitsForNewMark/Larger)

# check runner
plant(tests/check.cmake [[>[^<]*(${tags})<skipped ]] [[>(${tags})<skipped ]] check_runner)
plant(tests/check.cmake [["$ENV{CI}" MATCHES "^(true|1)$"]] [["$ENV{CI}" STREQUAL "1"]] check_runner)
plant(tests/check.cmake [[MATCHES ": Skipped\n]] [[MATCHES ": skipped\n]] check_runner)
plant(tests/check.cmake "if(failed)" [[if(failed EQUAL 1)]] check_runner)
plant(tests/support/main.cpp "? 77 : failed" "? 0 : failed" NamespaceRefused.TestSkipsSayingWhy)
plant(tests/skip_by_status.cmake "[]]_tests.cmake" "[]]_test.cmake" harness_tests_declared)
plant(tests/CMakeLists.txt "TIMEOUT 60 SKIP_RETURN_CODE 77" "TIMEOUT 60" harness_tests_declared)
plant(tests/plant.cmake [[if(NOT CMAKE_MATCH_1 STREQUAL "fail")]] [[if(CMAKE_MATCH_1 STREQUAL "run")]] plant_runner)
plant(tests/plant.cmake [["${planted_find}" last REVERSE)]] [["${planted_find}" last)]] plant_runner)

# build
plant(CMakeLists.txt "-Wl,--as-needed" "-Wl,--no-as-needed" Programs.NeedOnlyLibc)
plant(segment/CMakeLists.txt [[install_compressed(handoff_page ${CMAKE_INSTALL_MANDIR}/man7 handoff.7)]] "" build_install)
plant(CMakeLists.txt [[install_compressed(${name}_page ${CMAKE_INSTALL_MANDIR}/man1 ${name}.1)]]
	[[install_compressed(${name}_page ${CMAKE_INSTALL_MANDIR}/man8 ${name}.1)]] build_install)
plant(segment/handoff.7 ".SH SEE ALSO" [[.ig
.SH SEE ALSO]] build_page_handoff.7)
plant(server/Server.1 ".SH SEE ALSO" [[.ig
.SH SEE ALSO]] build_page_Server.1)
plant(client/Client.1 ".SH SEE ALSO" [[.ne x
.SH SEE ALSO]] build_page_Client.1)
plant(segment/handoff.7 ".TH HANDOFF 7 2026-12-24" ".TH HANDOFF 7 2026-12-23" build_release_handoff.7)
plant(server/Server.1 [[.TH SERVER 1 2026-12-24 "handoff 1.0"]] [[.TH SERVER 1 2026-12-24 "handoff 1.0.1"]] build_release_Server.1)
plant(client/Client.1 ".TH CLIENT 1 2026-12-24" ".TH CLIENT 1 2026-12-25" build_release_Client.1)
plant(CMakeLists.txt "VERSION 1.0" "VERSION 1.1" build_changelog)
plant(CMakeLists.txt "if(NOT GTest_FOUND AND NOT DEFINED CACHE{BUILD_TESTING})" "if(NOT GTest_FOUND)"
	build_without_gtest_tests-off)
plant(CMakeLists.txt "install libgtest-dev and libgmock-dev" "install GoogleTest" build_without_gtest_tests-asked)
plant(CMakeLists.txt "CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF"
	"CXX_STANDARD 14 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF" build_cxx11_Server)
plant(CMakeLists.txt "CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF"
	"CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS ON" build_cxx11_Client)
plant(job/CMakeLists.txt "CXX_STANDARD 11" "CXX_STANDARD 17" build_cxx11_handoff_job)
plant(CMakeLists.txt "-fstack-protector-strong -Wformat -Werror=format-security" "-Wformat -Werror=format-security"
	build_hardened_Server)
plant(CMakeLists.txt "-fstack-protector-strong -Wformat -Werror=format-security" "-fstack-protector-strong -Wformat"
	build_hardened_Client)
plant(scripts/lint.sh [[sources=$(files '*.cpp' '*.c' '*.h')]] [[sources=$(files '*.cpp' '*.h')]] build_lint_files)
plant(scripts/lint.sh [[scripts=$(files '*.sh' '.ci/*')]] [[scripts=$(files '*.sh')]] build_lint_files)
plant(tests/build/check.sh [=[[ "${section##*/man}" = "${suffix##*.}" ]]=] [=[[ -n "${section##*/man}" ]]=]
	build_bad_install_section)
plant(tests/build/check.sh [[man -l "$1" 2>"$1.stderr")]] [[man -l "$1" 2>/dev/null)]] build_bad_page_warned)
plant(tests/build/check.sh [[for section in NAME "$last"; do]] [[for section in NAME; do]] build_bad_page_cut)
plant(tests/build/check.sh [[[ $status -ne 0 ] || fail "it passed: $*"]] "" build_fails_sees_a_pass)
plant(tests/build/check.sh [[grep -q -E -e "$pattern" ||]] [[true ||]] build_fails_sees_it_unsaid)
plant(tests/build/check.sh [=[[ "$standards" = -std=c++11 ]]=] [=[[ "${standards%% *}" = -std=c++11 ]]=] build_bad_std)

# package
plant(README.md "umask 022 && cpack -G DEB" "cpack -G DEB" package_build)
plant(package/CMakeLists.txt "set(CPACK_STRIP_FILES ON)" "set(CPACK_STRIP_FILES OFF)" package_lintian)
plant(CMakeLists.txt "-Wl,-z,relro -Wl,-z,now" "-Wl,-z,relro" package_hardening)
plant(package/CMakeLists.txt "set(CPACK_DEBIAN_PACKAGE_SECTION utils)" "set(CPACK_DEBIAN_PACKAGE_SECTION devel)"
	package_section)
plant(package/CMakeLists.txt "set(CPACK_PACKAGING_INSTALL_PREFIX /usr)" "set(CPACK_PACKAGING_INSTALL_PREFIX /usr/local)"
	package_handoff)
plant(CMakeLists.txt [[COMMAND ${GZIP} -9nf ${file}]] [[COMMAND ${GZIP} -9f ${file}]] package_archive)
plant(package/cpack.cmake [[	set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
]] "" package_reprotest)
plant(CMakeLists.txt [[
		"$<${optimised}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")]] ")" package_build_ids)
plant(package/CMakeLists.txt [[bad ${bad} ${PROJECT_BINARY_DIR}]] [[bad ${bad} ${PROJECT_SOURCE_DIR}]] package_bad)
plant(package/check.sh [[tags=$(lintian --pedantic -I -E --fail-on error,warning,info,pedantic "$deb") && [ -z "$tags" ];]]
	[[tags=$(lintian --fail-on error "$deb");]] package_bad_lintian)
plant(package/check.sh [[|| fail "$program is not hardened"]] [[|| echo "$program is not hardened"]] package_bad_hardening)
plant(package/check.sh "--vary=+all,-user_group" "--vary=-all" package_bad_reprotest)

# lint
plant(.clang-format "ColumnLimit: 110" "ColumnLimit: 120" lint_format)
plant(client/Client.cpp "bool failed = std::ferror(stdout) != 0;" "bool failed;" lint_cppcheck)
plant(scripts/lint.sh [[cd "$(dirname "$0")/.."]] [[cd $(dirname "$0")/..]] lint_shellcheck)
plant(client/Client.1 ".SH SEE ALSO" ".SH SEE ALSO " lint_pages)
plant(.clang-tidy [[  -bugprone-easily-swappable-parameters,
]] "" lint_tidy)
plant(scripts/lint.sh "clang-format --dry-run -Werror" "clang-format --dry-run" lint_bad_format)
plant(scripts/lint.sh "set -eu" "set -u" lint_bad_format)
plant(.clang-tidy [[WarningsAsErrors: '*'
]] "" lint_bad_tidy)
plant(scripts/lint.sh "--error-exitcode=1 " "" lint_bad_cppcheck)
plant(scripts/lint.sh [[shellcheck -x "$@"]] [[shellcheck -x -S warning "$@"]] lint_bad_shellcheck)
plant(scripts/lint.sh "groff -man -ww -z" "groff -man -z" lint_bad_groff)
plant(scripts/lint.sh "mandoc -Tlint -Wstyle" "mandoc -Tlint -Wwarning" lint_bad_mandoc)
plant(scripts/lint.sh [=[[ "$width" -le 80 ]]=] [=[[ "$width" -le 100 ]]=] lint_bad_width)

# CI
plant(CMakePresets.json [=["targets": ["check", "planted"]]=] [=["targets": ["check"]]=] build_ci)
plant(CMakePresets.json [["environment": {"CI": "true"},]] "" build_ci)
plant(CMakePresets.json [["BUILD_TESTING": "ON", "HANDOFF_WERROR": "ON"]] [["BUILD_TESTING": "ON"]] build_ci)
plant(CMakePresets.json [["HANDOFF_SANITIZE": "ON",]] "" build_ci)
plant(.ci/run [[cmake --workflow --preset ci-sanitize
]] "" build_ci)
plant(CMakePresets.json [["HANDOFF_BENCH": "ON"}]] [["HANDOFF_BENCH": "ON", "HANDOFF_CHECK_ARGS": "-LE;lint"}]] build_ci)
plant(CMakePresets.json [["CMAKE_BUILD_TYPE": "Release",
				"HANDOFF_CHECK_ARGS": "-LE;package|lint|planted"}]] [["CMAKE_BUILD_TYPE": "Release",
				"HANDOFF_CHECK_ARGS": "-LE;package|lint|planted;--no-tests=ignore"}]] build_ci)
plant(CMakePresets.json [[{"name": "ci-clang", "configurePreset": "ci-clang", "targets": ["check"]}]]
	[[{"name": "ci-clang", "configurePreset": "ci-clang"}]] build_ci)
