// SPDX-License-Identifier: BSD-2-Clause
//
// Black-box tests of Server and Client, run as processes: their exact stdout and stderr, exit
// statuses and the segment's bytes, size and mode, each test in a private IPC namespace.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "support/fixture.h"

namespace {

using namespace support; // and so std::chrono_literals
using support::operator<<;

// Who runs Client: Server's own user, or another one, the reason for the segment's mode 0666.
struct UserCase {
	const char *name;
	User user;
};

class CompleteHandOff : public HandOff, public ::testing::WithParamInterface<UserCase> {};

TEST_P(CompleteHandOff, ServerFillsNewSegmentAndClientAcknowledges)
{
	if (GetParam().user == User::Nobody && geteuid() != 0)
		GTEST_SKIP() << "needs root, to run Client as another user than Server";
	Process &server = start_waiting_server({.arguments = {"--help", "x"}});

	shmid_ds info{};
	ASSERT_EQ(shmctl(shmget(KEY, 0, 0), IPC_STAT, &info), 0);
	EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);

	Ended client = run(CLIENT_PATH, {.arguments = {"--help", "x"}, .options = {.user = GetParam().user}});
	EXPECT_EQ(client.out, ALPHABET + '\n');
	EXPECT_EQ(client.err, "");
	EXPECT_EQ(client.code, 0);

	expect_ends_after_mark(server);
	EXPECT_EQ(read_segment(), ACKNOWLEDGED) << "the segment remains, acknowledged";
}

INSTANTIATE_TEST_SUITE_P(Users, CompleteHandOff,
			 ::testing::Values(UserCase{"SameUser", User::Same},
					   UserCase{"AnotherUserAsRoot", User::Nobody}),
			 RowName{});

// An existing segment is reused: its first 26 bytes are filled, every byte after them stays as
// it was, and only a new mark ends the wait (for a larger one, the caveat "Another program's
// segment" of handoff(7)).
struct ReuseCase {
	const char *name;
	Bytes segment;
};

class ServerReuses : public HandOff, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(ServerReuses, SegmentAndWaitsForNewMark)
{
	const Bytes &before = GetParam().segment;
	create_segment(before);
	int id = shmget(KEY, 0, 0);

	Process &server = start(SERVER_PATH);
	ASSERT_TRUE(wait_for_segment(ALPHABET + before.substr(26)));
	std::this_thread::sleep_for(NOTICE);
	EXPECT_TRUE(running(server)) << "Server ended on the mark of an earlier hand-off";
	EXPECT_EQ(shmget(KEY, 0, 0), id) << "the segment was replaced, not reused";

	for (char stale : {'A', '\0'}) {
		store_byte(0, stale);
		std::this_thread::sleep_for(NOTICE);
		EXPECT_TRUE(running(server)) << "Server ended on the byte " << int{stale} << ", not the mark";
	}

	store_byte(0, '*');
	expect_ends_after_mark(server);
}

INSTANTIATE_TEST_SUITE_P(Segments, ServerReuses,
			 ::testing::Values(ReuseCase{"Acknowledged", '*' + ALPHABET.substr(1) + 'Q'},
					   ReuseCase{"Larger", '*' + Bytes(63, '#')}),
			 RowName{});

TEST_F(HandOff, WaitingServerSleepsOneSecondBetweenReadsAndPrintsNothing)
{
	Process &server = start_waiting_server();
	long long slept = sleeps(server.pid);
	std::this_thread::sleep_for(3s);
	ASSERT_TRUE(running(server));

	EXPECT_LT(cpu_seconds(server.pid), 0.3) << "Server used CPU while waiting 3 s: it spins";
	long long wakes = sleeps(server.pid) - slept;
	EXPECT_GE(wakes, 2) << "Server read the mark less than once a second in 3 s";
	EXPECT_LE(wakes, 4) << "Server read the mark more than once a second in 3 s";

	kill(server.pid, SIGTERM);
	Ended ended = finish(server);
	EXPECT_EQ(ended.out, "");
	EXPECT_EQ(ended.err, "");
}

// A second Server erases a mark that the waiting one has not seen; one Client then ends both (the
// caveat "A second Server"). The first is stopped meanwhile, so that it cannot read the mark first.
TEST_F(HandOff, SecondServerErasesMarkFirstHasNotSeen)
{
	Process &first = start_waiting_server();
	ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
	store_byte(0, '*');
	// The second Server's fill is over once the last letter, spoiled here, is back.
	store_byte(25, '#');
	Process &second = start_waiting_server();
	ASSERT_EQ(kill(first.pid, SIGCONT), 0);
	expect_next_client_delivers(first, "the second Server's fill left the mark");
	expect_ends_after_mark(second);
}

// A Client between a Server's attach and its fill marks where the fill then stores "a": that Server
// waits on, and the next Client ends it (the caveat "A Client before the fill").
TEST_F(HandOff, MarkBeforeFillIsOverwrittenAndNextClientEndsServer)
{
	Environment environment = preload(SERVER_FILL_DELAYED_PATH, {{"DELAY_FILL", "stop"}});
	Process &server = start(SERVER_PATH, {.options = {.environment = environment}});
	auto stopped = [&] { return !processes({.pid = server.pid, .state = 'T'}).empty(); };
	ASSERT_TRUE(eventually(stopped, 5s)) << "Server never stopped before its fill";

	Ended early = run(CLIENT_PATH);
	EXPECT_EQ(early.out, "\n");
	EXPECT_EQ(early.code, 0);
	EXPECT_EQ(read_segment(), '*' + ZEROS.substr(1));

	ASSERT_EQ(kill(server.pid, SIGCONT), 0);
	ASSERT_TRUE(wait_for_segment(FILLED)) << "Server did not fill the segment";
	expect_next_client_delivers(server, "the fill kept the mark of a Client before it");
}

// What Client prints for the segment it finds, and that it then stores the mark over the first
// byte and touches nothing else: the caveats "A Client before the fill" (an empty, partly filled
// or acknowledged segment) and "Another program's segment" (one without a zero byte).
struct PrintCase {
	const char *name;
	Bytes segment;
	Bytes printed;
};

class ClientPrints : public HandOff, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(ClientPrints, TextUpToFirstZeroByteThenMarks)
{
	const PrintCase &param = GetParam();
	create_segment(param.segment);

	Ended client = run(CLIENT_PATH);
	EXPECT_EQ(client.out, param.printed);
	EXPECT_EQ(client.err, "");
	EXPECT_EQ(client.code, 0);

	EXPECT_EQ(read_segment(), '*' + param.segment.substr(1));
}

INSTANTIATE_TEST_SUITE_P(
	Segments, ClientPrints,
	::testing::Values(PrintCase{"Filled", FILLED, ALPHABET + '\n'},
			  PrintCase{"AlreadyAcknowledged", ACKNOWLEDGED, ACKNOWLEDGED.substr(0, 26) + '\n'},
			  PrintCase{"Empty", ZEROS, "\n"},
			  PrintCase{"PartlyFilled", Bytes("abc") + ZEROS.substr(3), "abc\n"},
			  PrintCase{"StopsAtFirstZeroByte", Bytes("abc\0", 4) + ALPHABET.substr(4) + '\0',
				    "abc\n"},
			  PrintCase{"NoZeroByteStopsAtLastByte", ALPHABET + 'Q', ALPHABET + "Q\n"},
			  PrintCase{"LargerSegmentWithoutZeroByte", Bytes(64, 'Q'), Bytes(27, 'Q') + '\n'},
			  PrintCase{"EightBitBytesAsTheyAre", Bytes("\xff\x80\x01\t\x7f") + ZEROS.substr(5),
				    "\xff\x80\x01\t\x7f\n"}),
	RowName{});

// The two failure reports, and what each leaves of the segment: among them the caveats "A Client
// before the fill" (no segment yet) and "Another program's segment" (too small, or without read
// and write for us).
struct FailureCase {
	const char *name;
	const char *program;
	std::optional<Bytes> before{}; // the segment's bytes before the run, nullopt for none
	int mode = 0666;               // and its mode
	Options options{};             // whom the program runs as, what fault library is in it
	const char *message = "Shmid!";
	std::optional<Bytes> after = before;
};

class Reports : public HandOff, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Reports, MessageWithoutNewlineAndStatus1)
{
	const FailureCase &param = GetParam();
	if (param.before)
		create_segment(*param.before, param.mode);

	Ended ended = run(param.program, {.options = param.options});
	EXPECT_EQ(ended.out, param.message);
	EXPECT_EQ(ended.err, "");
	EXPECT_EQ(ended.code, 1);
	EXPECT_EQ(read_segment(), param.after);
}

// Without write access the programs must be refused at shmget ("Shmid!"): as root they would not
// be, so they run as nobody there.
INSTANTIATE_TEST_SUITE_P(
	Failures, Reports,
	::testing::Values(
		FailureCase{.name = "ClientWithoutSegmentCreatesNone", .program = CLIENT_PATH},
		FailureCase{.name = "ClientOnTooSmallSegment", .program = CLIENT_PATH, .before = TOO_SMALL},
		FailureCase{.name = "ServerOnTooSmallSegment", .program = SERVER_PATH, .before = TOO_SMALL},
		FailureCase{.name = "ClientWithoutWriteAccess",
			    .program = CLIENT_PATH,
			    .before = FILLED,
			    .mode = 0444,
			    .options = {.user = User::Nobody}},
		FailureCase{.name = "ServerWithoutWriteAccess",
			    .program = SERVER_PATH,
			    .before = ACKNOWLEDGED,
			    .mode = 0444,
			    .options = {.user = User::Nobody}},
		FailureCase{.name = "ClientAttachFails",
			    .program = CLIENT_PATH,
			    .before = FILLED,
			    .options = {.environment = preload(SHMAT_FAILS_PATH)},
			    .message = "Shmat"},
		FailureCase{.name = "ServerAttachFailsLeavingEmptySegment",
			    .program = SERVER_PATH,
			    .options = {.environment = preload(SHMAT_FAILS_PATH)},
			    .message = "Shmat",
			    .after = ZEROS}),
	RowName{});

// A message on a pipe whose reading end is closed: SIGPIPE kills the program, as it would most, but
// where its caller ignores SIGPIPE it exits 1 as ever; the segment, too small for either, stays.
struct ClosedPipeCase {
	const char *name;
	const char *program;
	std::vector<int> ignored; // signals its caller ignores
	int code;                 // its exit status, 128 + signal when killed
};

class MessageOnClosedPipe : public HandOff, public ::testing::WithParamInterface<ClosedPipeCase> {};

TEST_P(MessageOnClosedPipe, KillsBySigpipeUnlessCallerIgnoresIt)
{
	const ClosedPipeCase &param = GetParam();
	create_segment(TOO_SMALL);

	Ended ended =
		run(param.program, {.output = Stdout::BrokenPipe, .options = {.ignored = param.ignored}});
	EXPECT_EQ(ended.code, param.code);
	EXPECT_EQ(ended.err, "");
	EXPECT_EQ(read_segment(), TOO_SMALL);
}

INSTANTIATE_TEST_SUITE_P(Callers, MessageOnClosedPipe,
			 ::testing::Values(ClosedPipeCase{"Server", SERVER_PATH, {}, 128 + SIGPIPE},
					   ClosedPipeCase{"ServerSigpipeIgnored", SERVER_PATH, {SIGPIPE}, 1},
					   ClosedPipeCase{"Client", CLIENT_PATH, {}, 128 + SIGPIPE},
					   ClosedPipeCase{"ClientSigpipeIgnored", CLIENT_PATH, {SIGPIPE}, 1}),
			 RowName{});

// A text that cannot be written is not acknowledged: the Server keeps waiting, and the next
// Client delivers (the caveat "An output that cannot be written").
struct UndeliveredCase {
	const char *name;
	Stdout output;
	int code;          // Client's exit status, 128 + signal when killed
	Options options{}; // a fault library put into it, the signals its caller ignores
};

class Undelivered : public HandOff, public ::testing::WithParamInterface<UndeliveredCase> {};

TEST_P(Undelivered, ClientStoresNoMarkAndFails)
{
	Process &server = start_waiting_server();

	const UndeliveredCase &param = GetParam();
	Ended failed = run(CLIENT_PATH, {.output = param.output, .options = param.options});
	EXPECT_EQ(failed.code, param.code);
	EXPECT_EQ(failed.err, "");
	expect_next_client_delivers(server, "a mark was stored for a text that was not written");
}

// Client.cpp says why a terminal and a failing close are rows of their own.
INSTANTIATE_TEST_SUITE_P(
	Stdouts, Undelivered,
	::testing::Values(UndeliveredCase{"FullDevice", Stdout::Full, 1},
			  UndeliveredCase{"ClosedStdout", Stdout::Closed, 1},
			  UndeliveredCase{"ReadOnlyTerminal", Stdout::ReadOnlyTerminal, 1},
			  UndeliveredCase{"BrokenPipe", Stdout::BrokenPipe, 128 + SIGPIPE},
			  UndeliveredCase{
				  "BrokenPipeSigpipeIgnored", Stdout::BrokenPipe, 1, {.ignored = {SIGPIPE}}},
			  UndeliveredCase{"CloseFails",
					  Stdout::Captured,
					  1,
					  {.environment = preload(STDOUT_CLOSE_FAILS_PATH)}}),
	RowName{});

// After `ipcrm -M 5678` while a Server waits, a Client finds no segment and says so, and that Server
// is never acknowledged; a new Server creates the key again (the caveat "The key removed").
TEST_F(HandOff, KeyRemovedWhileServerWaitsIsNeverAcknowledged)
{
	Process &old = start_waiting_server();
	ASSERT_EQ(shmctl(shmget(KEY, 0, 0), IPC_RMID, nullptr), 0) << std::strerror(errno);

	Ended refused = run(CLIENT_PATH);
	EXPECT_EQ(refused.out, "Shmid!");
	EXPECT_EQ(refused.code, 1);

	expect_next_client_delivers(start_waiting_server(), "a new Server did not create the key again");
	EXPECT_TRUE(running(old)) << "the Server of the removed key ended, on its removal or on the new mark";
}

// A Client whose shmat fails, as under `prlimit --as` with ENOMEM, reports "Shmat" and stores no
// mark. No caveat names it; handoff(7) says it is outside the model.
TEST_F(HandOff, ClientThatCannotAttachLeavesServerWaiting)
{
	Process &server = start_waiting_server();

	Ended refused = run(CLIENT_PATH, {.options = {.environment = preload(SHMAT_FAILS_PATH)}});
	EXPECT_EQ(refused.out, "Shmat");
	EXPECT_EQ(refused.err, "");
	EXPECT_EQ(refused.code, 1);
	expect_next_client_delivers(server, "a Client that could not attach ended the wait");
}

// A Client killed before it stores its mark (the caveat "A program killed"): killed while its write
// blocks on a pipe that is already full, after it has attached and read the text.
TEST_F(HandOff, ClientKilledBeforeMarkLeavesServerWaiting)
{
	Process &server = start_waiting_server();
	Process &client = start(CLIENT_PATH, {.output = Stdout::FullPipe});
	auto blocked = [&] {
		return attached() == 2 && !processes({.pid = client.pid, .state = 'S'}).empty();
	};
	EXPECT_TRUE(eventually(blocked, 5s)) << "Client never came to block in its write";
	kill(client.pid, SIGKILL);
	Ended killed = finish(client);
	EXPECT_TRUE(killed.killed && killed.code == 128 + SIGKILL) << "Client ended with " << killed.code;
	expect_next_client_delivers(server, "a killed Client stored its mark");
}

} // namespace
