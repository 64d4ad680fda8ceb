#pragma once

// For this project's tests and tools only: the runner and its suites never change their own
// environment, start a process they do not wait for, or look for another process.

#include "runner/platform/child_command.hpp"
#include "runner/platform/native_string.hpp"
#include "verdict/result.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace verdict::platform {

void set_env_var(std::string_view name, const NativeString& value);

// How start_detached places the program.
struct DetachedStart {
    bool own_session = false; // POSIX: a session of its own; Windows: a process group of its own
    bool quiet = false;       // its standard streams on nothing, not this process's
};
// Starts a program that shares this process's standard streams (unless quiet) and is not waited
// for; its process id.
Result<std::uint64_t> start_detached(const ChildCommand& command, DetachedStart how = {});
std::uint64_t current_process_id();
// Whether a process of that id still runs (one that has ended but was not collected counts as
// ended).
bool process_running(std::uint64_t id);

// Takes the C library's lock of standard output and never gives it back: for a case that hangs
// holding what every write to standard output waits for.
void hold_standard_output_lock();
// Puts the file's descriptor on standard output's (descriptor 1): for a case that sends its own
// output elsewhere. False when the system refused.
bool put_on_standard_output(std::FILE* file);
// Once `ready` holds, a thread of its own sends the calling thread the invalid-access signal, as a
// crash inside whatever the calling thread is doing then (POSIX; false elsewhere, and nothing is
// sent).
bool crash_calling_thread_once(const std::atomic<bool>& ready);

} // namespace verdict::platform
