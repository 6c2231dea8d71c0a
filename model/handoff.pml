/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The hand-off as a Promela model, checked exhaustively with Spin: every interleaving of up
 * to two Servers and two Clients, started at any moment, with `ipcrm` of the key, a process
 * killed at any step, another program's write of offset 0, outputs that fail, and a segment
 * that existed before. model/check.cmake builds and runs it (`ctest -L model`); it says how.
 *
 * THE STEPS, each with the statement of the programs that it stands for, and the constants
 * that the cells below stand for. The tests check that every statement quoted here is still
 * in the named file, word for word.
 *
 *  K1  segment/segment.h  | SEGMENT_CONSTANT key_t SEGMENT_KEY = 5678;
 *  K2  segment/segment.h  | SEGMENT_CONSTANT size_t SEGMENT_SIZE = 27; // 26 letters and the terminator
 *  K3  segment/segment.h  | SEGMENT_CONSTANT char ACK_MARK = '*';
 *      One key for every process; the 27 bytes as the cells of THE SEGMENT; MARK is "*".
 *  S1  segment/segment.h  | int shmid = shmget(SEGMENT_KEY, SEGMENT_SIZE, SEGMENT_MODE | (create ? IPC_CREAT : 0));
 *      Server's key lookup with create, one atomic step as in the kernel: an absent key gets
 *      a new zero-filled segment, a usable one is reused as it is, another program's
 *      segment that is too small or denies read and write gives
 *  S2  segment/segment.h  | std::printf("Shmid!");
 *  S3  segment/segment.h  | void *address = shmat(shmid, nullptr, 0);
 *      The attach. It fails only where Linux fails it: on a segment removed (IPC_RMID)
 *      when no process had it attached, or since its last attachment ended, which the
 *      kernel has destroyed (shmctl(2)); a removed segment that a process still has
 *      attached is attached again. The model counts the attachments for that; the
 *      process's exit, or its kill, ends its attachment.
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
 *      other processes' steps, so a mark that is overwritten before a read is missed, and
 *      one that stays is found (the run cannot end while the statement can be taken).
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
 *  C6  client/Client.cpp  | bool failed = std::ferror(stdout) != 0;
 *      a failed write is found by the stream's error indicator,
 *  C7  client/Client.cpp  | if (std::fclose(stdout) == EOF || failed)
 *      a failed close by its result; either failure ends Client with status 1;
 *  C8  client/Client.cpp  | segment[0] = ACK_MARK;
 *      else the mark, and
 *  C9  client/Client.cpp  | std::exit(0);
 *      These are one step: no other process sees Client's stdout, so only their order
 *      counts, and the step keeps it. A kill before it leaves no mark, as one between the
 *      write and the mark would.
 *
 * THE SEGMENT. Each byte is one of four values: ZERO; LETTER, the letter that belongs at
 * its offset ("a" at 0, "b" to "z" at 1 to 25); MARK, "*"; OTHER, any other byte. Cells:
 * 0 is offset 0, 1 is offsets 1 to 25, 2 is offset 26, 3 every byte past it (the rest of
 * a larger segment or of the page; neither program may touch it). Every read and store of
 * a program goes through server_store or client_read, which check its cell. Two segments
 * at most: the one under the key at the start or the first a Server creates, and the one
 * a Server creates after the key was removed.
 *
 * THE WORLD. Each of two Servers and two Clients is started or not, at any moment, on a
 * segment that is absent or marked, as a completed hand-off leaves it. Besides the
 * programs' own timing, each run has at most one cause of trouble (its world), which may
 * also never come: one `ipcrm` of the key at any moment; one program killed at any step;
 * another program's store at offset 0 (a zero, the mark or another byte), once, at any
 * moment; outputs that may fail; or, before the start, a segment filled and not marked
 * (as a Server killed while it waited leaves it) or another program's: too small or
 * without read and write for us, or without any zero byte.
 *
 * WHAT THE PROOF ASSUMES, and leaves out. Sequentially consistent memory: the programs'
 * bytes are volatile, and each program's system calls between its stores and the other's
 * reads (the fill and the wait's sleep, the Client's write and its mark) are what orders
 * them on a real machine. Every process runs on until it ends or is killed: one stopped
 * (SIGSTOP) or blocked for ever is not modelled.
 * Left out: more than two Servers or two Clients; more than one cause in a run, or one
 * cause twice; a Client in another IPC namespace (it finds no segment, as before any
 * Server); a segment usable by one user and not by another; another program's stores at
 * offsets other than 0; a mode changed by IPC_SET while a Server waits; and shmget or
 * shmat failing for want of resources (ENOMEM, ENOSPC, a Client under `prlimit --as`):
 * such a Client fails "Shmid!" or "Shmat" as for a cause of THE WORLD, and a Server that
 * waits keeps waiting, which no caveat names.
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
 * THE CLAIMS, each checked alone (pan -N): the model has no assert, so a claim fails only
 * on its own formula. The failures are checked where they happen, against the flags set
 * by then: at a Client's end, its text and status; at a store over a mark; at the run's
 * end, a Server left waiting.
 *   hand_off            one Server, on an absent or a marked segment (the first hand-off
 *                       or the next), one Client started once it waits, nothing else: every
 *                       run ends with the Client having printed the letters and exited 0,
 *                       and the Server having exited 1. No process of the model loops, so
 *                       every run ends, and weak fairness (pan -f) would change nothing.
 *   next_client         the same, with a first Client whose output fails: it exits 1, the
 *                       Server keeps waiting, and the next Client completes the hand-off
 *                       (the Server's status is hand_off's to check).
 *   no_false_mark       a Client stores the mark only once its text is written and its
 *                       stdout closed; a Server ends only on a mark stored since its fill
 *                       began (by a Client, or by another program: its caveat).
 *   bounds              neither program reads past offset 26, and Server stores nothing at
 *                       offset 26 or past it.
 *   caveats_complete    every failure has a caveat's flag set when it happens: a Client
 *                       that ends without having printed exactly the letters and exited 0;
 *                       a store at offset 0 over a Client's mark for a waiting Server that
 *                       no Server has read yet (a lost mark); a Server still waiting when
 *                       the run ends although a Client started after it was waiting. (A
 *                       mark stored when no Server waits acknowledges nobody: two Clients
 *                       that both read a completed fill both print the letters, and the
 *                       second mark is not lost.)
 *   right               violated by a trail: a run of the world that ends with no caveat's
 *                       flag, a Server acknowledged and a Client that printed the letters
 *                       and exited 0. It shows that every world can go right, so that its
 *                       caveats_complete is no truth of a world that only goes wrong.
 *   attaches_removed    violated by a trail: a removed segment attached again, which the
 *                       attachments counted allow (see S3).
 *   reach_FLAG          violated by a trail: a failure that happens with that caveat's flag
 *                       alone set (for second_server, the lost mark that it describes).
 *   safety              no_false_mark, bounds and caveats_complete at once, for the
 *                       searches that must find none of them.
 *
 * FAULTS, each compiled in with spin -DFAULT_..., each a program that is wrong in one way;
 * model/CMakeLists.txt names the claim that each must break. CLIENT_MARKS_FIRST, Client
 * stores the mark before it writes; FILL_PAST_26, the fill's loop runs over offset 26;
 * SERVER_STORES_26, Server ends its text with a zero at offset 26; CLIENT_READS_PAST_26,
 * Client's loop reads past offset 26 in a segment without a zero byte; CLIENT_READS_TWICE,
 * Client reads offset 0 again to print what it tested; FAILED_CLIENT_MARKS, Client stores
 * the mark although its write or close failed; CLIENT_IGNORES_FERROR, Client trusts the
 * close alone; FAILED_CLIENT_EXITS_0, a failing Client stores no mark but exits 0;
 * SERVER_ENDS_ON_CHANGE, Server ends on any change of offset 0; SERVER_ENDS_ON_ZERO,
 * Server ends on a zero there too; SERVER_ENDS_ON_OLD_MARK, Server ends at once on a
 * segment that is marked already; SERVER_FILLS_ONLY_EMPTY, Server fills only a segment
 * whose offset 0 is zero, as a new one is; SERVER_CACHES_MARK, Server reads offset 0 once and waits
 * on what it read; SERVER_EXITS_0, Server exits 0 after a hand-off.
 */

#define ZERO 0
#define LETTER 1
#define MARK 2
#define OTHER 3

#define TERMINATOR 2 /* the cell of offset 26 */
#define SIZE 3       /* the cells that the 27 bytes of SEGMENT_SIZE make */
#define NONE 255
#define KILLED 137   /* the status of a process killed by SIGKILL, as a shell shows it */

/* A Client's output: written and closed, or a failed write, or a failed close. */
#define WRITTEN 0
#define WRITE_FAILS 1
#define CLOSE_FAILS 2

typedef Segment {
	byte cell[4]
};
Segment segment[2];
byte key = NONE;       /* the segment that the key names */
byte created;          /* how many segments there are: the next is segment[created] */
bool usable[2] = true; /* false: shmget refuses it (too small, no read and write) */
bool removed[2];       /* IPC_RMID: destroyed once it has no attachment */
byte attached[2];      /* the processes that have it attached */

/* The world: the one cause of trouble besides the programs' own timing. HAND_OFF and
 * NEXT_CLIENT are the worlds of those two claims, which HAND_OFF_ONLY checks; WORLD=...
 * checks one world alone. */
mtype = { HAND_OFF, NEXT_CLIENT, CALM, IPCRM, OTHER_WRITES, KILL, OUTPUT_FAILS };
mtype world;
#if defined(HAND_OFF_ONLY)
#define in_world(w) (w == HAND_OFF || w == NEXT_CLIENT)
#elif defined(WORLD)
#define in_world(w) (w == WORLD)
#else
#define in_world(w) (w != HAND_OFF && w != NEXT_CLIENT)
#endif
/* The segment at the start: as the world leaves it (absent, or one of CALM's), or marked
 * as a completed hand-off leaves it. MARKED=0 or MARKED=1 checks one of the two alone: the
 * two searches together are the whole one. */
#if defined(MARKED)
#define start_is(marked) (marked == MARKED)
#else
#define start_is(marked) true
#endif

/* The caveats' flags, one bit each. */
#define CLIENT_BEFORE_FILL 1
#define SECOND_SERVER 2
#define KEY_REMOVED 4
#define OUTPUT_FAILED 8
#define KILLED_ 16
#define FOREIGN_SEGMENT 32
byte caveats;
#define flag(caveat, when) caveats = caveats | (when -> caveat : 0)
#define flagged(caveat) ((caveats & caveat) != 0)

/* Ghost state, for the claims: no program reads it. */
bool filled[2];      /* a fill of it completed since its last mark: its 26 stores after it */
bool fresh[2];       /* the fill that a Server makes began after the segment's last mark */
bool unread[2];      /* holds a Client's mark for a waiting Server that no Server has read */
bool mark_since[2];  /* a mark was stored in the Server's segment since its fill began */
bool finished;       /* nothing can move any more */
byte victim;         /* the program being killed, numbered as starts() numbers them */
bool acknowledged;   /* a Server ended on the mark */

bool server_started[2], server_waiting[2], server_ended[2], client_after[2];
byte server_status[2], segment_of[2] = NONE;
bool client_started[2], client_ended[2], client_text[2];
byte client_status[2];

/* What the claims watch: each is set where it happens and stays. */
bool false_mark, out_of_bounds, unflagged;
bool attached_removed; /* a removed segment attached, as Linux lets it be while attached */
byte alone;      /* the caveats that a Client's or a Server's failure happened with, alone */
byte lost_alone; /* and those of a lost mark */

#define waits_on(s, i) (segment_of[s] == i && server_waiting[s] && !server_ended[s])
#define stuck(s) (server_waiting[s] && !server_ended[s] && client_after[s])
#define delivered(c) (client_ended[c] && client_status[c] == 0 && client_text[c])
#define handed_off(c) (server_ended[0] && server_status[0] == 1 && delivered(c))

ltl hand_off { [] (world == HAND_OFF -> <> handed_off(0)) }
ltl next_client { [] (world == NEXT_CLIENT -> <> (server_ended[0] && delivered(1) && client_status[0] == 1)) }
ltl no_false_mark { [] !false_mark }
ltl bounds { [] !out_of_bounds }
ltl caveats_complete { [] !unflagged }
ltl safety { [] !(false_mark || out_of_bounds || unflagged) }
ltl right { [] !(finished && caveats == 0 && acknowledged && (delivered(0) || delivered(1))) }
ltl attaches_removed { [] !attached_removed }
ltl reach_client_before_fill { [] !((alone & CLIENT_BEFORE_FILL) != 0) }
ltl reach_second_server { [] !((lost_alone & SECOND_SERVER) != 0) }
ltl reach_key_removed { [] !((alone & KEY_REMOVED) != 0) }
ltl reach_output_failed { [] !((alone & OUTPUT_FAILED) != 0) }
ltl reach_killed { [] !((alone & KILLED_) != 0) }
ltl reach_foreign_segment { [] !((alone & FOREIGN_SEGMENT) != 0) }

/* A failure, when `wrong` holds: it must have a caveat's flag by now. A flag alone is
 * kept in `kinds`, where the reach claims look for it. */
inline failure(wrong, kinds)
{
	unflagged = unflagged || wrong && caveats == 0;
	kinds = kinds | (wrong && (caveats & (caveats - 1)) == 0 -> caveats : 0)
}

/* A store at offset 0 other than a mark: a mark that no Server has read is lost. */
inline overwrite_mark(i)
{
	failure(unread[i], lost_alone);
	unread[i] = false;
	mark_since[0] = mark_since[0] && segment_of[0] != i;
	mark_since[1] = mark_since[1] && segment_of[1] != i
}

/* A mark stored at offset 0 of segment i, by a Client or another program. */
inline store_mark(i)
{
	segment[i].cell[0] = MARK;
	mark_since[0] = mark_since[0] || segment_of[0] == i;
	mark_since[1] = mark_since[1] || segment_of[1] == i;
	filled[i] = false;
	/* A fill that began before the mark does not complete a fill after it. */
	fresh[0] = fresh[0] && segment_of[0] != i;
	fresh[1] = fresh[1] && segment_of[1] != i
}

/* C8, a Client's mark, which must follow its delivered text. */
inline mark(i, written)
{
	false_mark = false_mark || !written;
	store_mark(i);
	/* A mark for a Server that waits; a mark that no Server waits for is another's. */
	unread[i] = waits_on(0, i) || waits_on(1, i)
}

/* Every store of a Server and every read of a Client goes through these, which check that
 * its cell is one the program may touch. */
inline server_store(i, at, value)
{
	out_of_bounds = out_of_bounds || at >= TERMINATOR;
	segment[i].cell[at] = value
}

inline client_read(i, at, value)
{
	out_of_bounds = out_of_bounds || at > TERMINATOR;
	value = segment[i].cell[at]
}

/* The first step of a program (1, 2 the Servers, 3, 4 the Clients): a Server that waits by
 * then has a Client after it. */
inline starts(who)
{
	if
	:: who <= 2 -> server_started[who - 1] = true
	:: else ->
		client_started[who - 3] = true;
		client_after[0] = client_after[0] || (server_waiting[0] && !server_ended[0]);
		client_after[1] = client_after[1] || (server_waiting[1] && !server_ended[1])
	fi
}

/* S1 to S4, and C1, the first step of the program `who`: i becomes the attached segment,
 * or NONE after "Shmid!" or "Shmat". */
inline attach_segment(create, i, who)
{
	atomic {
		starts(who);
		if
		:: key != NONE && usable[key] -> i = key
		:: key == NONE && create -> i = created; key = i; created++
		:: else ->
			i = NONE; /* "Shmid!" */
			/* No segment, and none was ever removed: no Server has run yet. */
			flag(CLIENT_BEFORE_FILL, key == NONE && !flagged(KEY_REMOVED))
		fi
	};
	if
	:: i != NONE ->
		atomic {
			if
			:: removed[i] && attached[i] == 0 -> i = NONE /* "Shmat": destroyed */
			:: else -> attached_removed = attached_removed || removed[i]; attached[i]++
			fi
		}
	:: else
	fi
}

/* The end of a process's attachment, with the process. */
inline detach(i)
{
	if
	:: i != NONE -> attached[i]--; i = NONE
	:: else
	fi
}

/* A Client's end, as its status and text show it. */
inline client_ends(c)
{
	client_ended[c] = true;
	failure(!delivered(c), alone)
}

/* SIGKILL, at whatever step the program `who` is when Kill chose it. */
#define killable(who, status, ended, i, then) \
	unless { atomic { victim == who -> status = KILLED; detach(i); ended = true; then } }

proctype Server(bit s)
{
	byte i = NONE, at;

	{
		attach_segment(true, i, s + 1);
		if
		:: i == NONE -> atomic { server_status[s] = 1; server_ended[s] = true }
		:: else ->
#ifdef FAULT_SERVER_ENDS_ON_OLD_MARK
			if
			:: atomic { segment[i].cell[0] == MARK -> goto wait }
			:: else
			fi;
#endif
#ifdef FAULT_SERVER_FILLS_ONLY_EMPTY
			if
			:: atomic { segment[i].cell[0] != ZERO -> goto wait }
			:: else
			fi;
#endif
			do
#ifdef FAULT_FILL_PAST_26
			:: at <= TERMINATOR ->
#else
			:: at < TERMINATOR ->
#endif
				atomic {
					if
					:: at == 0 ->
						flag(SECOND_SERVER, waits_on(1 - s, i));
						overwrite_mark(i);
						segment_of[s] = i;
						filled[i] = false;
						fresh[s] = true
					:: else
					fi;
					server_store(i, at, LETTER);
					if
					:: at == TERMINATOR - 1 ->
						/* the fill is complete: from here on Server reads offset 0 */
						filled[i] = filled[i] || fresh[s];
						server_waiting[s] = true
					:: else
					fi;
					at++
				}
			:: else -> break
			od;
#ifdef FAULT_SERVER_STORES_26
			atomic { server_store(i, TERMINATOR, ZERO) };
#endif
wait:
#ifdef FAULT_SERVER_CACHES_MARK
			at = segment[i].cell[0]; /* offset 0 read once, kept as in a register */
#define offset_0 at
#else
#define offset_0 segment[i].cell[0]
#endif
			atomic {
#if defined(FAULT_SERVER_CACHES_MARK)
				offset_0 == MARK ->
#elif defined(FAULT_SERVER_ENDS_ON_CHANGE)
				segment[i].cell[0] != LETTER ->
#elif defined(FAULT_SERVER_ENDS_ON_ZERO)
				segment[i].cell[0] == MARK || segment[i].cell[0] == ZERO ->
#else
				segment[i].cell[0] == MARK ->
#endif
				false_mark = false_mark || !(segment[i].cell[0] == MARK && mark_since[s]);
				unread[i] = false;
				acknowledged = true;
#ifdef FAULT_SERVER_EXITS_0
				server_status[s] = 0;
#else
				server_status[s] = 1;
#endif
				detach(i);
				server_ended[s] = true;
				at = 0
			}
		fi
	} killable(s + 1, server_status[s], server_ended[s], i, skip)
}

proctype Client(bit c)
{
	byte i = NONE, at, value, output;
	bool text = true;

	{
		attach_segment(false, i, c + 3);
		if
		:: i == NONE -> atomic { client_status[c] = 1; client_ends(c) }
		:: else ->
			do
#ifdef FAULT_CLIENT_READS_PAST_26
			:: at <= SIZE ->
#else
			:: at < SIZE ->
#endif
				atomic {
					client_read(i, at, value);
					flag(CLIENT_BEFORE_FILL, at == 0 && !filled[i]);
					if
					:: value == ZERO -> break
					:: else
					fi;
#ifndef FAULT_CLIENT_READS_TWICE
					text = text && value == LETTER;
					at++
#endif
				}
#ifdef FAULT_CLIENT_READS_TWICE
				;
				atomic { client_read(i, at, value); text = text && value == LETTER; at++ }
#endif
			:: else -> break
			od;
#ifdef FAULT_CLIENT_MARKS_FIRST
			atomic { mark(i, false) };
#endif
			/* C5 to C9, one step (see the header). */
			atomic {
				if
				:: world != OUTPUT_FAILS && !(world == NEXT_CLIENT && c == 0) -> output = WRITTEN
				:: world == OUTPUT_FAILS -> output = WRITTEN
				:: world == OUTPUT_FAILS || world == NEXT_CLIENT && c == 0 -> output = WRITE_FAILS
				:: world == OUTPUT_FAILS || world == NEXT_CLIENT && c == 0 -> output = CLOSE_FAILS
				fi;
				flag(OUTPUT_FAILED, output != WRITTEN);
				/* the letters, and the zero of offset 26 after them, all written */
				client_text[c] = output == WRITTEN && text && at == TERMINATOR;
#ifdef FAULT_FAILED_CLIENT_MARKS
				mark(i, output == WRITTEN);
#endif
				if
#ifdef FAULT_CLIENT_IGNORES_FERROR
				:: output != CLOSE_FAILS ->
#else
				:: output == WRITTEN ->
#endif
#if !defined(FAULT_CLIENT_MARKS_FIRST) && !defined(FAULT_FAILED_CLIENT_MARKS)
					mark(i, output == WRITTEN);
#endif
					client_status[c] = 0
#ifdef FAULT_FAILED_CLIENT_EXITS_0
				:: else -> client_status[c] = 0
#else
				:: else -> client_status[c] = 1
#endif
				fi;
				detach(i);
				at = 0;
				value = 0;
				output = 0;
				client_ends(c)
			}
		fi
	} killable(c + 3, client_status[c], client_ended[c], i, failure(true, alone))
}

/* `ipcrm` of the key, or none: the segment stays for those who have it attached. */
proctype Ipcrm()
{
	if
	:: atomic {
		key != NONE ->
		removed[key] = true;
		key = NONE;
		flag(KEY_REMOVED, true)
	}
	:: skip
	fi
}

/* Another program stores a byte at offset 0 (the mark, a zero or any other), or none. */
proctype Other()
{
	if
	:: atomic {
		key != NONE ->
		flag(FOREIGN_SEGMENT, true);
		if
		:: store_mark(key)
		:: overwrite_mark(key); segment[key].cell[0] = ZERO
		:: overwrite_mark(key); segment[key].cell[0] = OTHER
		fi
	}
	:: skip
	fi
}

/* SIGKILL of one running program, or of none. */
proctype Kill()
{
	if
	:: atomic {
		if
		:: server_started[0] && !server_ended[0] -> victim = 1
		:: server_started[1] && !server_ended[1] -> victim = 2
		:: client_started[0] && !client_ended[0] -> victim = 3
		:: client_started[1] && !client_ended[1] -> victim = 4
		fi;
		flag(KILLED_, true)
	}
	:: skip
	fi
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
		:: in_world(CALM) && start_is(0) -> world = CALM; before(LETTER, LETTER, ZERO); filled[0] = true; flag(KILLED_, true)
		:: in_world(CALM) && start_is(0) -> world = CALM; before(ZERO, ZERO, ZERO); usable[0] = false; flag(FOREIGN_SEGMENT, true)
		:: in_world(CALM) && start_is(0) -> world = CALM; before(OTHER, OTHER, OTHER); flag(FOREIGN_SEGMENT, true)
		fi;
		if
		:: key == NONE && start_is(0)
		:: key == NONE && start_is(1) -> before(MARK, LETTER, ZERO)
		:: key != NONE
		fi;
		if
		:: world == HAND_OFF || world == NEXT_CLIENT -> run Server(0)
		:: else ->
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
	timeout ->
	atomic {
		finished = true;
		failure(stuck(0), alone);
		failure(stuck(1), alone)
	}
}
