/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The hand-off as a Promela model, checked exhaustively with Spin: every interleaving of
 * Server 1 and, each started or not, Server 2, Client 1 and Client 2, at any moment, on a
 * segment absent or as a hand-off leaves it, in each WORLD (one search each): the programs'
 * timing and one cause of trouble, which may also never come: one `ipcrm -M 5678` (IPCRM),
 * one program killed at any step (KILL, or a fill a killed Server left), outputs that fail
 * (OUTPUTS), another program's segment or its store at offset 0 (FOREIGN). HAND_OFF is one
 * Server and one Client started once it waits. A run without Server 1 fails as one in which
 * it starts after every Client has ended. model/check.cmake runs it (`ctest -L model`).
 *
 * THE STEPS, each with the statement it stands for, verbatim from its file (model_steps).
 *
 *  K1  segment/segment.h  | SEGMENT_CONSTANT size_t SEGMENT_SIZE = 27; // 26 letters and the terminator
 *      The 27 bytes as three cells: offset 0, offsets 1 to 25, offset 26; a fourth cell is
 *      every byte past them, which neither program may touch (cell 3 is never read).
 *  S1  segment/segment.h  | int shmid = shmget(SEGMENT_KEY, SEGMENT_SIZE, SEGMENT_MODE | (create ? IPC_CREAT : 0));
 *      One atomic step, as in the kernel: an absent key gets a new zero-filled segment when
 *      Server creates; a segment too small or denying read and write is refused (Shmid!).
 *  S2  segment/segment.h  | void *address = shmat(shmid, nullptr, 0);
 *      Fails (Shmat) only on a removed segment that had no attachment left, which Linux
 *      destroys at once; a removed segment still attached is attached again (shmctl(2)).
 *      Exit or kill ends the attachment.
 *  S3  server/Server.cpp  | *position++ = letter;
 *      The store of offset 0, then the stores of offsets 1 to 25 as one step: no process
 *      can tell them apart, since every Server stores the same letters and a Client reading
 *      during a fill prints some, then what was there: not the letters, however many.
 *  S4  server/Server.cpp  | while (segment[0] != ACK_MARK)
 *      With the sleep(1) between the reads, one statement taken whenever offset 0 holds the
 *      mark: a read without it changes nothing, and the sleeps put the reads at any moment,
 *      so a mark overwritten before a read is missed and one that stays is found.
 *  S5  server/Server.cpp  | std::exit(1);
 *  C1  client/Client.cpp  | char byte = segment[offset];
 *      The reads up to the first zero or offset 26: offset 0, offsets 1 to 25 as one (S3),
 *      offset 26, each once; what is printed is what was read.
 *  C2  client/Client.cpp  | bool failed = std::ferror(stdout) != 0;
 *      The text's write and close, which may fail (OUTPUTS), then the mark and the exit, as
 *      one step: no other process sees Client's stdout, so only their order counts; a
 *      Client killed before the step has stored no mark, as one killed within it.
 *  C3  client/Client.cpp  | segment[0] = ACK_MARK;
 *
 * WHAT THE PROOF ASSUMES, and why. Each store is seen by every process at once, in the
 * order it was made: x86-64 (total store order) shows these programs' stores so; nothing in
 * them, a system call neither, would on a weakly ordered processor (arm64), where a Client
 * could see the letters stored out of order. The bytes are volatile, so the compiler keeps
 * each access where the code makes it. kernel.shm_rmid_forced is 0, Linux's default: with 1
 * the segment goes with its last attachment (handoff(7)). Every process runs until it ends
 * or is killed: one stopped or blocked for ever is not modelled. Left out: more than two
 * of each program, more than one cause or one cause twice, another program's stores other
 * than at offset 0, a mode changed while a Server waits, a segment that one program may use
 * and the other may not, and shmget or shmat failing for want of memory or identifiers.
 *
 * THE CAVEATS of handoff(7), in its order and words, each a predicate of what the run
 * showed (below, at `caveat`), and the failures that they must explain, as the page names
 * them (`failed`). Each chart in handoff(7) is drawn from the trail of its reach test.
 */

#define ZERO 0
#define LETTER 1
#define MARK 2
#define OTHER 3 /* any byte but zero, the mark and the letter that belongs there */
#define NONE 255
/* A program's end, as the tests see it: its output and status. */
#define RUNNING 0
#define LETTERS 1 /* Client printed the letters, exit 0; Server ended on a Client's mark, exit 1 */
#define TEXT 2    /* Client printed other bytes, exit 0; Server ended on another's mark */
#define SHMID 3   /* printed Shmid!, exit 1 */
#define SHMAT 4   /* printed Shmat, exit 1 */
#define FAILED 5  /* Client's write or close failed: exit 1 */
#define KILLED 6  /* status 137 */

mtype = { HAND_OFF, IPCRM, KILL, OUTPUTS, FOREIGN };
mtype world;
#ifdef WORLD
#define in_world(w) (w == WORLD)
#else
#define in_world(w) (w != HAND_OFF)
#endif

typedef Segment { byte cell[4] };
Segment segment[2];
byte key = NONE;  /* the segment under the key */
byte created;     /* the segments there are: the next is segment[created] */
bool refused;     /* segment[0] is another program's, too small or denying read and write */
bool removed[2], destroyed[2]; /* IPC_RMID: destroyed once its last attachment ends */
byte attached[2]; /* its attachments, one for each process that has it attached */
byte tail;        /* offset 26 as the segment under the key at the start holds it */

/* What the runs show, for the claims; no program reads it. Programs 0, 1 are the Servers,
 * 2, 3 the Clients; for the charts, 4 is `ipcrm`, 5 another program and 6 `kill`. */
byte ended[4];                              /* each program's end */
bool started[4], waiting[2], waited_for[2]; /* its fill done; a Client started since */
byte server_status[2], seg_of[2] = NONE;    /* a Server's status and segment */
byte read_to[2];                            /* the bytes that a Client read */
bool filled[2];      /* a fill, its 26 stores, made since the segment's creation or last mark */
bool fresh[2];       /* the Server's fill began since the last mark of its segment */
bool client_mark[2]; /* offset 0 holds a Client's mark */
bool other0[2];      /* offset 0 holds another program's byte */
bool early[4];       /* a Client read offset 0 with no fill completed, or found no key ever */
bool stored_mark[2];  /* a Client stored its mark */
bool lost, erased_by_server, erased_by_other, after_removal, foreign_shown;
bool reattached, finished;
byte victim; /* the program `kill` chose, 1 + its number */

#define show(who, i, what) printf("@%d %d %d %d ", who, segment[i].cell[0], segment[i].cell[1], segment[i].cell[2]); printf(what)
#define stuck(s) (ended[s] == RUNNING && waiting[s] && waited_for[s])
#define stuck_removed(s) (stuck(s) && removed[seg_of[s]])
#define handed_off (ended[0] == LETTERS && server_status[0] == 1 && ended[2] == LETTERS)
#define failed (ended[0] > LETTERS || ended[1] > LETTERS || ended[2] > LETTERS || \
	ended[3] > LETTERS || lost || stuck(0) || stuck(1))
/* Linux as ipcs(1) and shmctl(2) show it, and the bytes past offset 25 never touched. */
#define nattch(i) ((seg_of[0] == i && ended[0] == RUNNING) + (seg_of[1] == i && ended[1] == RUNNING))
#define as_linux(i) (!(key == i && removed[i]) && !(destroyed[i] && attached[i] > 0) && \
	(!finished || destroyed[i] || attached[i] == nattch(i)) && segment[i].cell[3] == ZERO)
#define bounds (as_linux(0) && as_linux(1) && !(refused && attached[0] > 0) && \
	segment[0].cell[2] == tail && segment[1].cell[2] == ZERO && read_to[0] <= 3 && read_to[1] <= 3)

#define before_fill (early[2] && ended[2] != LETTERS || early[3] && ended[3] != LETTERS)
#define second_server erased_by_server
#define key_removed (after_removal || stuck_removed(0) || stuck_removed(1))
#define output_failed (ended[2] == FAILED && !stored_mark[0] || ended[3] == FAILED && !stored_mark[1])
#define killed (ended[0] == KILLED || ended[1] == KILLED || ended[2] == KILLED || ended[3] == KILLED)
#define foreign_segment (foreign_shown || erased_by_other)
#define caveat (before_fill || second_server || key_removed || output_failed || killed || foreign_segment)
#define alone(p) (finished && failed && p && \
	before_fill + second_server + key_removed + output_failed + killed + foreign_segment == 1)

ltl hand_off { [] (finished -> handed_off) }
ltl complete { [] (bounds && (finished -> failed == caveat)) } /* and each caveat a failure */
ltl right { [] !(finished && !failed && handed_off) } /* HAND_OFF, floor 150 */
ltl reattach { [] !reattached }
ltl reach_before_fill { [] !alone(before_fill) } /* OUTPUTS, floor 35000 */
ltl reach_second_server { [] !alone(second_server) } /* OUTPUTS, floor 600000 */
ltl reach_key_removed { [] !alone(key_removed) } /* IPCRM, floor 4500 */
ltl reach_output_failed { [] !alone(output_failed) } /* OUTPUTS, floor 200000 */
ltl reach_killed { [] !alone(killed) } /* KILL, floor 4000 */
ltl reach_foreign_segment { [] !alone(foreign_segment) } /* FOREIGN, floor 5000 */

#define waits_on(s, i) (seg_of[s] == i && waiting[s] && ended[s] == RUNNING)

/* A store at offset 0 other than a mark erases a Client's mark a waiting Server has not read. */
inline erase(i, by_other)
{
	lost = lost || client_mark[i] && (waits_on(0, i) || waits_on(1, i));
	erased_by_server = erased_by_server || client_mark[i] && !by_other && (waits_on(0, i) || waits_on(1, i));
	erased_by_other = erased_by_other || client_mark[i] && by_other && (waits_on(0, i) || waits_on(1, i));
	client_mark[i] = false;
	other0[i] = by_other
}

/* A mark stored by the program p: a Client's (2, 3) or another program's (5). */
inline mark(i, p)
{
	segment[i].cell[0] = MARK;
	filled[i] = false;
	other0[i] = p == 5 && !client_mark[i]; /* a * over a Client's * changes nothing */
	client_mark[i] = p < 4 || client_mark[i];
	fresh[0] = fresh[0] && seg_of[0] != i;
	fresh[1] = fresh[1] && seg_of[1] != i;
	if
	:: p < 4 -> stored_mark[p - 2] = true
	:: else
	fi
}

/* A program's Shmid! or Shmat: after `ipcrm`, its caveat's. */
inline fails(p, how)
{
	ended[p] = how;
	after_removal = after_removal || removed[0]
}

/* S1 and S2: i the segment looked up and att its attachment, or the program has ended. */
inline attach_segment(p, create, i, att)
{
	atomic {
		started[p] = true;
		waited_for[0] = waited_for[0] || p >= 2 && waiting[0] && ended[0] == RUNNING;
		waited_for[1] = waited_for[1] || p >= 2 && waiting[1] && ended[1] == RUNNING;
		if
		:: key != NONE && !(key == 0 && refused) -> i = key; show(p, i, "finds key\n")
		:: key == NONE && create -> i = created; key = i; created++; show(p, i, "creates\n")
		:: else ->
			foreign_shown = foreign_shown || key != NONE;
			early[p] = key == NONE && created == 0; /* false for a Server, which creates */
			fails(p, SHMID); show(p, 0, "Shmid!\n")
		fi
	};
	atomic {
		ended[p] == RUNNING;
		if
		:: removed[i] && attached[i] == 0 -> fails(p, SHMAT); show(p, i, "Shmat\n")
		:: else -> reattached = reattached || removed[i]; attached[i]++; att = true
		fi
	}
}

/* The end of a process's attachment, with the process. */
inline detach(i, att)
{
	if
	:: att -> attached[i]--; att = false; destroyed[i] = removed[i] && attached[i] == 0
	:: else
	fi
}

/* SIGKILL, at whatever step `kill` finds the program p. */
#define killable(p, i, att) unless { atomic { victim == p + 1 -> \
	ended[p] = KILLED; detach(i, att); show(p, i, "killed\n") } }

proctype Server(byte s)
{
	byte i;
	bool att;
	{
		attach_segment(s, true, i, att);
		ended[s] == RUNNING;
		atomic {
			erase(i, false);
			seg_of[s] = i;
			fresh[s] = true;
			segment[i].cell[0] = LETTER;
			show(s, i, "stores a\n")
		};
		atomic {
			segment[i].cell[1] = LETTER;
			filled[i] = filled[i] || fresh[s];
			waiting[s] = true;
			show(s, i, "stores b-z\n")
		};
		atomic {
			segment[i].cell[0] == MARK ->
			ended[s] = (client_mark[i] -> LETTERS : TEXT);
			foreign_shown = foreign_shown || other0[i] && segment[i].cell[0] == MARK;
			server_status[s] = 1;
			detach(i, att);
			show(s, i, "reads *, exit 1\n")
		}
	} killable(s, i, att)
}

proctype Client(byte c)
{
	byte i, value;
	bool att, text = true, written = true, closed = true;
	{
		attach_segment(c + 2, false, i, att);
		ended[c + 2] == RUNNING;
		do
		:: atomic {
			value = segment[i].cell[read_to[c]];
			early[c + 2] = early[c + 2] || read_to[c] == 0 && !filled[i];
			foreign_shown = foreign_shown || value == OTHER || read_to[c] == 0 && other0[i];
			text = text && (read_to[c] < 2 && value == LETTER || read_to[c] == 2 && value == ZERO);
			read_to[c]++;
			if
			:: value == ZERO || read_to[c] == 3 -> break
			:: else
			fi
		}
		od;
		atomic {
			if
			:: world == OUTPUTS -> written = false /* ferror(stdout) */
			:: world == OUTPUTS -> closed = false  /* fclose(stdout) == EOF */
			:: true
			fi;
			if
			:: !written || !closed -> ended[c + 2] = FAILED; show(c + 2, i, "write fails, exit 1\n")
			:: else -> mark(i, c + 2);
				if
				:: text && written && read_to[c] == 3 -> ended[c + 2] = LETTERS; show(c + 2, i, "prints a-z, stores *, exit 0\n")
				:: else -> ended[c + 2] = TEXT; show(c + 2, i, "other text, stores *, exit 0\n")
				fi
			fi;
			detach(i, att)
		}
	} killable(c + 2, i, att)
}

init {
	atomic {
		if
		:: in_world(HAND_OFF) -> world = HAND_OFF /* floor 30 */
		:: in_world(IPCRM) -> world = IPCRM /* floor 330000 */
		:: in_world(KILL) -> world = KILL /* floor 270000 */
		:: in_world(OUTPUTS) -> world = OUTPUTS /* floor 90000 */
		:: in_world(FOREIGN) -> world = FOREIGN /* floor 380000 */
		fi;
		if
		:: skip
		:: key = 0; created = 1; segment[0].cell[0] = MARK; segment[0].cell[1] = LETTER /* a hand-off's */
		:: world == KILL -> key = 0; created = 1; segment[0].cell[0] = LETTER; segment[0].cell[1] = LETTER;
			filled[0] = true /* a fill a killed Server left */
		:: world == FOREIGN -> key = 0; created = 1; refused = true
		:: world == FOREIGN -> key = 0; created = 1; segment[0].cell[0] = OTHER;
			segment[0].cell[1] = OTHER; segment[0].cell[2] = OTHER; tail = OTHER
		fi;
		run Server(0);
		if
		:: world != HAND_OFF ->
			if :: run Server(1) :: skip fi;
			if :: run Client(0) :: skip fi;
			if :: run Client(1) :: skip fi
		:: else
		fi
	};
	if
	:: world == HAND_OFF -> waiting[0] || ended[0] != RUNNING -> run Client(0)
	:: world == IPCRM -> atomic { key != NONE -> show(4, key, "removes key\n");
		removed[key] = true; destroyed[key] = attached[key] == 0; key = NONE }
	:: world == KILL -> atomic {
		if
		:: started[0] && ended[0] == RUNNING -> victim = 1
		:: started[1] && ended[1] == RUNNING -> victim = 2
		:: started[2] && ended[2] == RUNNING -> victim = 3
		:: started[3] && ended[3] == RUNNING -> victim = 4
		fi;
		show(6, 0, "kills\n")
	}
	:: world == FOREIGN -> atomic { key != NONE ->
		if
		:: mark(key, 5); show(5, key, "stores *\n")
		:: erase(key, true); segment[key].cell[0] = ZERO; show(5, key, "stores 0\n")
		:: erase(key, true); segment[key].cell[0] = OTHER; show(5, key, "stores ?\n")
		fi
	}
	:: world != HAND_OFF
	fi;
	timeout -> finished = true
}
