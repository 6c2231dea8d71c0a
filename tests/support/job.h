// SPDX-License-Identifier: BSD-2-Clause
//
// The main job as its tests start it: the Job a test describes, how it Ends, and the
// MainJob fixture, which starts the job with the built Server and Client and the faults
// preloaded, in a private IPC namespace (fixture.h); finish_job() checks what every job
// promises, expect_ends() how this one ended. The test process is a subreaper, so
// whatever the job leaves comes to it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"

namespace support {

// Server's faults, all preloaded into every job's programs; each stays out of the way
// unless its variable is set. The job's own faults stay out of the way of the programs.
constexpr const char *FAULTS = SERVER_FILL_DELAYED_PATH
	":" SERVER_STATUS_REPLACED_PATH ":" SERVER_EXIT_LINGERS_PATH ":" JOB_CLOCK_FAST_PATH
	":" JOB_SIGNALLED_WHILE_KILLING_PATH ":" JOB_CLOSE_RANGE_MISSING_PATH ":" JOB_CALL_FAILS_PATH;

// What the job prints of a hand-off after which Server ended with the status.
inline Bytes handed_off(int server_status)
{
	return ALPHABET + "\nClient exit status: 0\nServer exit status: " + std::to_string(server_status) +
	       " (1 after a completed hand-off)\n";
}
const Bytes HANDED_OFF = handed_off(1);
const Bytes MARKED_EMPTY = '*' + ZEROS.substr(1); // a mark that a late fill would erase

// A Client that leaves a process running, then hands off.
constexpr const char *CLIENT_LEAVING_SLEEP = "#!/bin/sh\nsleep 100 &\nexec " CLIENT_PATH "\n";

struct Job {
	std::vector<std::string> options{};                  // before SERVER and CLIENT
	std::optional<std::vector<std::string>> arguments{}; // all of them, in place of those
	Environment server{}; // the variables of Server's faults, and the job's
	std::string server_path = SERVER_PATH;
	std::string client_path = CLIENT_PATH;
	const char *server_script = nullptr; // Server is this shell script instead
	const char *client_script = nullptr; // Client is this shell script instead
	// A shell's words before the job's, as "sleep 9 & exec" gives it a caller's child; nullptr: no shell.
	const char *caller = nullptr;
	Stdout output = Stdout::Captured; // the job's stdout, which Client shares
	Options how{};                    // as spawn() starts it
};

// `after`: the segment's bytes after the job, nullopt for no segment; by default, a true hand-off.
struct Ends {
	int code = 0;
	Bytes out = HANDED_OFF;
	Bytes err{};
	std::optional<Bytes> after = ACKNOWLEDGED;
};

// A job that fails with status 1 and says nothing but its reason.
inline Ends fails(const std::string &reason, const std::optional<Bytes> &after)
{
	return {1, "", "handoff: " + reason + '\n', after};
}

class MainJob : public HandOff {
protected:
	void SetUp() override
	{
		HandOff::SetUp();
		ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
	}

	void TearDown() override
	{
		HandOff::TearDown();
		for (const ProcessInfo &p : processes({.parent = getpid()})) {
			kill(p.pid, SIGKILL);
			waitpid(p.pid, nullptr, 0);
		}
		if (!scratch_.empty())
			std::filesystem::remove_all(scratch_);
	}

	// A file of this test's own, in a directory that TearDown removes and anyone may pass through.
	std::string scratch_file(const std::string &name)
	{
		if (scratch_.empty()) {
			char directory[] = "/tmp/handoff-test-XXXXXX";
			if (!mkdtemp(directory) || chmod(directory, 0711) != 0)
				throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
			scratch_ = directory;
		}
		return scratch_ / name;
	}

	Process &start_job(const Job &job)
	{
		// A script is an executable file of this test's own.
		std::vector<std::string> arguments = job.options;
		for (auto [path, script, name] : {std::tuple{job.server_path, job.server_script, "server"},
						  std::tuple{job.client_path, job.client_script, "client"}}) {
			if (script) {
				path = scratch_file(name);
				write_file(path.c_str(), script);
				chmod(path.c_str(), 0755);
			}
			arguments.push_back(path);
		}
		arguments = job.arguments.value_or(arguments);
		const char *program = HANDOFF_JOB_PATH;
		if (job.caller) {
			arguments.insert(arguments.begin(),
					 {"-c", std::string(job.caller) + " \"$0\" \"$@\"", program});
			program = "/bin/sh";
		}
		Options how = job.how;
		// A job run as another user gets none: their files lie in the build, which may be
		// out of that user's reach, and the loader would say so on stderr.
		if (how.user == User::Same)
			how.environment = preload(FAULTS);
		how.environment.insert(how.environment.end(), job.server.begin(), job.server.end());
		started_ = Clock::now();
		return start(program, {.output = job.output, .arguments = arguments, .options = how});
	}

	// Waits for the job's end and checks what every job promises however it ends: its
	// programs reaped before it ends, but for Server, gone soon after, by its parent-death
	// signal, where the job was killed outright; little time on a CPU; no core file; and
	// nothing running outside its group but `spared` (finish() looks inside).
	Ended finish_job(Process &job, const std::vector<pid_t> &spared = {})
	{
		bool in_time = ends_by(job, Clock::now() + 30s);
		if (in_time)
			eventually([] { return attached() == 0; }, 1s);
		EXPECT_EQ(attached(), 0u) << "the job left its Server running";
		EXPECT_LT(in_time ? cpu_seconds(job.pid) : 0, 0.3) << "the job used the CPU while it waited";
		wakeups_ = in_time ? sleeps(job.pid) : 0;
		Ended ended = finish(job, Clock::now() + 10s);
		seconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
		EXPECT_FALSE(ended.core) << "the job dumped core";
		if (ended.code != 128 + SIGKILL) {
			EXPECT_EQ(ended.left, "") << "the job ended before it had reaped its programs";
		}
		Wanted ours = {.parent = getpid(), .zombies = false, .spared = spared};
		std::string left;
		eventually([&] { return (left = listed(processes(ours))).empty(); }, 1s, 5ms);
		EXPECT_EQ(left, "") << "the job left running outside its process group";
		return ended;
	}

	static void expect_ends(const Ended &ended, const Ends &ends, int line = __builtin_LINE(),
				const char *file = __builtin_FILE())
	{
		::testing::ScopedTrace trace(file, line, "expect_ends()");
		EXPECT_EQ(ended.code, ends.code);
		EXPECT_EQ(ended.killed, ends.code > 128)
			<< "the job exited with a status a signal would give";
		EXPECT_EQ(ended.out, ends.out);
		EXPECT_EQ(ended.err, ends.err);
		EXPECT_EQ(read_segment(), ends.after);
	}

	// The PID of a running process that `wanted` asks for, once one runs within 10 s; else 0.
	static pid_t find(Wanted wanted)
	{
		wanted.zombies = false;
		std::vector<ProcessInfo> found;
		eventually([&] { return !(found = processes(wanted)).empty(); }, 10s);
		return found.empty() ? 0 : found[0].pid;
	}

	double seconds_ = 0; // what the last job took, from its start to its end
	long long wakeups_ = 0;

private:
	std::filesystem::path scratch_;
	Clock::time_point started_;
};

} // namespace support
