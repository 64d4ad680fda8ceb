#pragma once

// Interruptions and crashes: what ends the process, and a last word before it goes.

#include <cstdint>
#include <functional>
#include <string>

namespace verdict::platform {

struct ProcessEnd {
    bool interrupted = false; // by the user or the system (SIGINT, SIGTERM, SIGHUP, SIGQUIT;
                              // Ctrl+C, ...)
    std::string cause;        // "SIGINT", "SIGSEGV (invalid memory access)", "terminate called"
    // For a crash: the crashing thread and what it had set with set_crash_context.
    std::uint64_t thread_id = 0;
    void* context = nullptr;
};

// Installs, once per process, the handlers of interruptions and crashes. `handler` then runs on a
// thread of its own, in ordinary context, before the process ends: after an interruption as the
// interruption asks (by the same signal on POSIX, with the console-interrupt code on Windows),
// after a crash with the crash's status. Whichever comes first decides the end: an interruption
// during a crash's end is let pass, a crash during an interruption's end waits for it. A second
// interruption ends the process within a moment: from then on the end under way waits for no
// lock (hurry_lock_waits), and the process ends once it is done or after two seconds.
void watch_process_end(std::function<void(const ProcessEnd&)> handler);
// What a crash on the calling thread hands the handler.
void set_crash_context(void* context) noexcept;
void* crash_context() noexcept;
// Ends the process as a crash with that cause, through the handler when one is installed: for a
// terminate handler.
[[noreturn]] void crash(std::string cause);

// How a process ended that gave this exit code (as run_child reports it), in the words a crash
// here is told with: "signal SIGSEGV (invalid memory access)", "exit status 3". On POSIX an exit
// status above 128 reads as the signal it stands for.
std::string describe_exit(std::uint32_t exit_code);

} // namespace verdict::platform
