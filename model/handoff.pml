/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The hand-off as a Promela model, checked exhaustively with Spin: every interleaving of up
 * to two Servers and two Clients, started at any moment, with `ipcrm` of the key, a process
 * killed at any step, another program's write of offset 0, and a segment that existed
 * before. model/check.cmake builds and runs it (`ctest -R model`); it says how.
 *
 * THE STEPS, each with the statement of the programs that it stands for. The test checks
 * that every statement quoted here is still in the named file, word for word.
 *
 *  S1  segment/segment.h  | int shmid = shmget(SEGMENT_KEY, SEGMENT_SIZE, SEGMENT_MODE | (create ? IPC_CREAT : 0));
 *      Server's key lookup with create, one atomic step as in the kernel: an absent key gets
 *      a new zero-filled segment, a usable one is reused as it is, another program's
 *      segment that is too small or denies read and write gives
 *  S2  segment/segment.h  | std::printf("Shmid!");
 *  S3  segment/segment.h  | void *address = shmat(shmid, nullptr, 0);
 *      The attach. It can fail only on a segment removed since the lookup (Linux still
 *      attaches a removed segment while others have it attached, so both ways are open):
 *  S4  segment/segment.h  | std::printf("Shmat");
 *  S5  server/Server.cpp  | *position++ = letter;
 *      The fill, in ascending offsets: the store of offset 0, then the stores of offsets 1
 *      to 25 as one step. No process can tell those 25 stores apart: Servers never read
 *      them, every Server stores the same letter at each, and a Client that reads them
 *      while a fill runs prints some of the letters and then what was there before (a zero
 *      or another program's byte), which is not the letters however many it printed.
 *  S6  server/Server.cpp  | for (char letter = 'a'; letter <= 'z'; ++letter)
 *      The loop's bound: the fill stops before offset 26.
 *  S7  server/Server.cpp  | while (segment[0] != ACK_MARK)
 *  S8  server/Server.cpp  | sleep(1);
 *      The reads of offset 0 between the sleeps, as one statement that can be taken
 *      whenever offset 0 holds the mark: a read that finds no mark changes nothing that
 *      another process sees, and the sleeps put the reads at any moment relative to the
 *      other processes' steps. Weak fairness stands for the read that comes within a
 *      second: a mark that stays is found.
 *  S9  server/Server.cpp  | std::exit(1);
 *  C1  client/Client.cpp  | volatile char *segment = attach_segment(false);
 *      Client's key lookup without create (S1 to S4): no segment, or an unusable one,
 *      gives "Shmid!".
 *  C2  client/Client.cpp  | for (std::size_t offset = 0; offset < SEGMENT_SIZE; ++offset) {
 *  C3  client/Client.cpp  | char byte = segment[offset];
 *  C4  client/Client.cpp  | if (byte == '\0')
 *      The reads up to the first zero or offset 26: offset 0, offsets 1 to 25 as one read
 *      (see S5), offset 26. Each byte is read once, and what is printed is what was read.
 *  C5  client/Client.cpp  | std::putchar('\n');
 *      The write of the text, which may fail (a full disk, a closed stdout, a terminal);
 *  C6  client/Client.cpp  | if (std::fclose(stdout) == EOF || failed)
 *      the close, which may fail too; either failure ends Client with status 1;
 *  C7  client/Client.cpp  | segment[0] = ACK_MARK;
 *      else the mark, and
 *  C8  client/Client.cpp  | std::exit(0);
 *      These are one step: no other process sees Client's stdout, so only their order
 *      counts, and the step keeps it. A kill before it leaves no mark, as one between the
 *      write and the mark would.
 *
 * THE SEGMENT. Each byte is one of four values: ZERO; LETTER, the letter that belongs at
 * its offset ("a" at 0, "b" to "z" at 1 to 25); MARK, "*"; OTHER, any other byte. Cells:
 * 0 is offset 0, 1 is offsets 1 to 25, 2 is offset 26, 3 every byte past it (the rest of
 * a larger segment or of the page; neither program may touch it). Two segments at most:
 * the one under the key at the start or the first a Server creates, and the one a Server
 * creates after the key was removed.
 *
 * THE WORLD. Each of two Servers and two Clients is started or not, at any moment, on a
 * segment that is absent or marked, as a completed hand-off leaves it. Besides the
 * programs' own timing, each run has at most one cause of trouble (its world): one `ipcrm`
 * of the key at any moment; one program killed at any step; another program's store at
 * offset 0, once, at any moment; outputs that may fail; or, before the start, a segment
 * filled and not marked (as a Server killed while it waited leaves it) or another
 * program's: too small or without read and write for us, or without any zero byte. A run
 * with more causes, or more of one, has a caveat's flag already, so caveats_complete holds
 * for it and it is no trail of one caveat alone; the assertions are about each program's
 * own order of steps, which every world walks through.
 *
 * THE CAVEATS, one ghost flag each, with the phrase that handoff(7) gives it in CAVEATS,
 * and when the model sets it:
 *   client_before_fill  "A Client before the fill": a Client reads offset 0 when no fill
 *                       has completed since the segment's last mark (all 26 stores after
 *                       it), or finds no segment where none was ever removed
 *   second_server       "A second Server": a Server stores offset 0 while another waits
 *                       on the same segment
 *   key_removed         "The key removed": `ipcrm` of the key
 *   output_failed       "An output that cannot be written": a Client's write or close fails
 *   killed              "A program killed": a program is killed, or the segment before the
 *                       start is what a Server killed while it waited leaves
 *   foreign_segment     "Another program's segment": the segment before the start is
 *                       another program's, or another program stores at offset 0
 *
 * THE CLAIMS
 *   hand_off            one Server, one Client started once it waits, nothing else: under
 *                       weak fairness every run ends with the Client having printed the
 *                       letters and exited 0, and the Server having exited 1.
 *   next_client         the same, with a first Client whose output fails: the Server
 *                       keeps waiting, and the next Client completes the hand-off.
 *   no false mark       (assertions) a Client stores the mark only once its text is
 *                       written and its stdout closed, and one that fails has stored none;
 *                       a Server ends only on the mark, stored by a Client (or by another
 *                       program: its caveat).
 *   bounds              (assertions) neither program reads or writes past offset 26, and
 *                       Server never writes offset 26.
 *   caveats_complete    every run that ends with a Server waiting although a Client started
 *                       after it was waiting, or with a Client that did not print exactly
 *                       the letters and exit 0, or in which a Client's mark for a waiting
 *                       Server was overwritten before a Server read it, has a caveat's
 *                       flag set. (A mark stored when no Server waits acknowledges nobody:
 *                       two Clients that both read a completed fill both print the letters,
 *                       and the second mark is not lost.)
 *   reach_FLAG          violated by a trail: a run that goes wrong in one of those ways
 *                       with that caveat's flag alone set.
 *
 * FAULTS, each compiled in with spin -DFAULT_...: CLIENT_MARKS_FIRST, Client stores the mark
 * before it writes; FILL_PAST_26, the fill's loop runs over offset 26; SERVER_ENDS_ON_CHANGE,
 * Server ends on any change of offset 0; CLIENT_READS_PAST_26, Client's loop reads past
 * offset 26 in a segment without a zero byte; FAILED_CLIENT_MARKS, Client stores the mark
 * although its write or close failed. Each must make a claim fail.
 */

#define ZERO 0
#define LETTER 1
#define MARK 2
#define OTHER 3

#define TERMINATOR 2 /* the cell of offset 26 */
#define SIZE 3       /* the cells that the 27 bytes of SEGMENT_SIZE make */
#define NONE 255
#define KILLED 137   /* the status of a process killed by SIGKILL, as a shell shows it */

typedef Segment {
	byte cell[4]
};
Segment segment[2];
byte key = NONE;       /* the segment that the key names */
byte created;          /* how many segments there are: the next is segment[created] */
bool usable[2] = true; /* false: shmget refuses it (too small, no read and write) */
bool removed[2];

/* The world: the one cause of trouble besides the programs' own timing. HAND_OFF and
 * NEXT_CLIENT are the worlds of those two claims, which HAND_OFF_ONLY checks; WORLD=...
 * checks one world alone, which is enough to find a trail. */
mtype = { HAND_OFF, NEXT_CLIENT, CALM, IPCRM, OTHER_WRITES, KILL, OUTPUT_FAILS };
mtype world;
#if defined(HAND_OFF_ONLY)
#define in_world(w) (w == HAND_OFF || w == NEXT_CLIENT)
#elif defined(WORLD)
#define in_world(w) (w == WORLD)
#else
#define in_world(w) (w != HAND_OFF && w != NEXT_CLIENT)
#endif

/* Ghost state, for the claims: no program reads it. */
bool filled[2];      /* a fill of it completed since its last mark: its 26 stores after it */
bool fresh[2];       /* the fill that a Server makes began after the segment's last mark */
bool unread[2];      /* holds a Client's mark that no Server has read yet */
bool client_mark[2]; /* offset 0 holds a mark that a Client stored */
bool other_mark[2];  /* offset 0 holds a mark that another program stored */
bool lost;           /* a Client's mark was overwritten before any Server read it */
bool finished;       /* nothing can move any more */
byte victim;         /* the program being killed: 1, 2 the Servers, 3, 4 the Clients */

bool server_started[2], server_waiting[2], server_ended[2], client_after[2];
byte server_status[2], segment_of[2] = NONE;
bool client_started[2], client_ended[2], client_text[2];
byte client_status[2];

bool client_before_fill, second_server, key_removed, output_failed, killed, foreign_segment;

#define waits_on(s, i) (segment_of[s] == i && server_waiting[s] && !server_ended[s])
#define stuck(s) (server_waiting[s] && !server_ended[s] && client_after[s])
#define failed(c) (client_ended[c] && !(client_status[c] == 0 && client_text[c]))
#define went_wrong (stuck(0) || stuck(1) || failed(0) || failed(1) || lost)
#define flags (client_before_fill + second_server + key_removed + output_failed + killed + foreign_segment)
#define handed_off(c) (server_ended[0] && server_status[0] == 1 && client_ended[c] && client_status[c] == 0 && client_text[c])

ltl hand_off { [] (world == HAND_OFF -> <> handed_off(0)) }
ltl next_client { [] (world == NEXT_CLIENT -> <> (handed_off(1) && client_status[0] == 1)) }
ltl caveats_complete { [] (finished && went_wrong -> flags > 0) }
ltl reach_client_before_fill { [] !(finished && went_wrong && client_before_fill && flags == 1) }
ltl reach_second_server { [] !(finished && went_wrong && second_server && flags == 1) }
ltl reach_key_removed { [] !(finished && went_wrong && key_removed && flags == 1) }
ltl reach_output_failed { [] !(finished && went_wrong && output_failed && flags == 1) }
ltl reach_killed { [] !(finished && went_wrong && killed && flags == 1) }
ltl reach_foreign_segment { [] !(finished && went_wrong && foreign_segment && flags == 1) }

/* A store at offset 0 other than a Client's mark: a mark not yet read is lost. */
inline overwrite_mark(i)
{
	lost = lost || unread[i];
	unread[i] = false;
	client_mark[i] = false;
	other_mark[i] = false
}

/* C7, the mark. */
inline mark(i)
{
	segment[i].cell[0] = MARK;
	/* A mark for a Server that waits; a mark that no Server waits for is another's. */
	unread[i] = waits_on(0, i) || waits_on(1, i);
	client_mark[i] = true;
	other_mark[i] = false;
	filled[i] = false;
	/* A fill that began before the mark does not complete a fill after it. */
	fresh[0] = fresh[0] && segment_of[0] != i;
	fresh[1] = fresh[1] && segment_of[1] != i;
	marked = true
}

/* S1 to S4, and C1: i becomes the attached segment, or NONE after "Shmid!" or "Shmat". */
inline attach_segment(create, i)
{
	atomic {
		if
		:: key != NONE && usable[key] -> i = key
		:: key == NONE && create -> i = created; key = i; created++
		:: else ->
			i = NONE; /* "Shmid!" */
			/* No segment, and none was ever removed: no Server has run yet. */
			client_before_fill = client_before_fill || (key == NONE && !key_removed)
		fi
	};
	if
	:: i != NONE && removed[i] -> i = NONE /* "Shmat" */
	:: skip
	fi
}

/* SIGKILL, at whatever step the program is when Kill chose it. */
#define killable(who, status, ended) unless { atomic { victim == who -> status = KILLED; ended = true } }

proctype Server(bit s)
{
	byte i = NONE, offset;

	server_started[s] = true;
	{
		attach_segment(true, i);
		if
		:: i == NONE -> atomic { server_status[s] = 1; server_ended[s] = true }
		:: else ->
			segment_of[s] = i;
			do
#ifdef FAULT_FILL_PAST_26
			:: offset <= TERMINATOR ->
#else
			:: offset < TERMINATOR ->
#endif
				atomic {
					assert(offset < TERMINATOR); /* bounds */
					if
					:: offset == 0 ->
						second_server = second_server ||
							waits_on(1 - s, i);
						overwrite_mark(i);
						filled[i] = false;
						fresh[s] = true
					:: else
					fi;
					segment[i].cell[offset] = LETTER;
					if
					:: offset == TERMINATOR - 1 ->
						/* the fill is complete: from here on Server reads offset 0 */
						filled[i] = filled[i] || fresh[s];
						server_waiting[s] = true
					:: else
					fi;
					offset++
				}
			:: else -> break
			od;
			atomic {
#ifdef FAULT_SERVER_ENDS_ON_CHANGE
				segment[i].cell[0] != LETTER ->
#else
				segment[i].cell[0] == MARK ->
#endif
				/* no false mark: the mark, which a Client stored (or another program) */
				assert(segment[i].cell[0] == MARK && (client_mark[i] || other_mark[i]));
				unread[i] = false;
				server_status[s] = 1;
				server_ended[s] = true;
				offset = 0
			}
		fi
	} killable(s + 1, server_status[s], server_ended[s])
}

proctype Client(bit c)
{
	byte i = NONE, offset;
	bool text = true, marked;

	{
		atomic {
			client_started[c] = true;
			client_after[0] = client_after[0] || (server_waiting[0] && !server_ended[0]);
			client_after[1] = client_after[1] || (server_waiting[1] && !server_ended[1])
		};
		attach_segment(false, i);
		if
		:: i == NONE -> atomic { client_status[c] = 1; client_ended[c] = true }
		:: else ->
			do
#ifdef FAULT_CLIENT_READS_PAST_26
			:: offset <= SIZE ->
#else
			:: offset < SIZE ->
#endif
				atomic {
					assert(offset <= TERMINATOR); /* bounds */
					client_before_fill = client_before_fill || (offset == 0 && !filled[i]);
					if
					:: segment[i].cell[offset] == ZERO -> break
					:: else -> text = text && segment[i].cell[offset] == LETTER; offset++
					fi
				}
			:: else -> break
			od;
#ifdef FAULT_CLIENT_MARKS_FIRST
			atomic { mark(i) };
#endif
			/* C5 to C8, one step (see the header). */
			atomic {
				if
				:: world == OUTPUT_FAILS || world == NEXT_CLIENT && c == 0 ->
					output_failed = true; /* the write or the close failed */
#ifdef FAULT_FAILED_CLIENT_MARKS
					mark(i);
#endif
					client_status[c] = 1
				:: world != NEXT_CLIENT || c == 1 ->
#ifndef FAULT_CLIENT_MARKS_FIRST
					mark(i);
#endif
					/* the letters, and the zero of offset 26 after them */
					client_text[c] = text && offset == TERMINATOR;
					client_status[c] = 0
				fi;
				/* no false mark: a Client that failed has stored none, before or now */
				assert(client_status[c] == 0 || !marked);
				client_ended[c] = true;
				i = NONE;
				offset = 0
			}
		fi
	} killable(c + 3, client_status[c], client_ended[c])
}

/* `ipcrm` of the key: the segment stays for those who have it attached. */
proctype Ipcrm()
{
	atomic { key != NONE -> removed[key] = true; key = NONE; key_removed = true }
}

/* Another program stores a byte at offset 0: the mark, or any other. */
proctype Other()
{
	atomic {
		key != NONE ->
		overwrite_mark(key);
		if
		:: segment[key].cell[0] = OTHER
		:: segment[key].cell[0] = MARK; other_mark[key] = true
		fi;
		foreign_segment = true
	}
}

/* SIGKILL of one running program. */
proctype Kill()
{
	atomic {
		if
		:: server_started[0] && !server_ended[0] -> victim = 1
		:: server_started[1] && !server_ended[1] -> victim = 2
		:: client_started[0] && !client_ended[0] -> victim = 3
		:: client_started[1] && !client_ended[1] -> victim = 4
		fi;
		killed = true
	}
}

inline before(c0, c1, c26)
{
	key = 0;
	created = 1;
	segment[0].cell[0] = c0;
	segment[0].cell[1] = c1;
	segment[0].cell[2] = c26
}

init {
	atomic {
		segment[0].cell[3] = OTHER;
		segment[1].cell[3] = OTHER;
		if
		:: in_world(HAND_OFF) -> world = HAND_OFF
		:: in_world(NEXT_CLIENT) -> world = NEXT_CLIENT
		:: in_world(CALM) -> world = CALM
		:: in_world(IPCRM) -> world = IPCRM; run Ipcrm()
		:: in_world(OTHER_WRITES) -> world = OTHER_WRITES; run Other()
		:: in_world(KILL) -> world = KILL; run Kill()
		:: in_world(OUTPUT_FAILS) -> world = OUTPUT_FAILS
		:: in_world(CALM) -> world = CALM; before(LETTER, LETTER, ZERO); filled[0] = true; killed = true
		:: in_world(CALM) -> world = CALM; before(ZERO, ZERO, ZERO); usable[0] = false; foreign_segment = true
		:: in_world(CALM) -> world = CALM; before(OTHER, OTHER, OTHER); foreign_segment = true
		fi;
		if
		:: world == HAND_OFF || world == NEXT_CLIENT -> run Server(0)
		:: else ->
			if
			:: key == NONE
			:: key == NONE -> before(MARK, LETTER, ZERO)
			:: else
			fi;
			if :: run Server(0) :: skip fi;
			if :: run Server(1) :: skip fi;
			if :: run Client(0) :: skip fi;
			if :: run Client(1) :: skip fi
		fi
	};
	if
	:: world == HAND_OFF || world == NEXT_CLIENT ->
		server_waiting[0] -> run Client(0);
		if
		:: world == NEXT_CLIENT -> client_ended[0] -> run Client(1)
		:: else
		fi
	:: else
	fi;
	timeout -> finished = true
}
