#pragma once

// Threads with a chosen stack size, and what the system tells of the calling thread.

#include "verdict/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace verdict::platform {

// The operating system's id of the calling thread.
std::uint64_t current_thread_id();
// The processor time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time();

// Gives the calling thread a name the system's tools show; the system may shorten it.
void name_current_thread(std::string_view name);

// One value per thread, kept until the thread has ended: `release` gets it only after the
// thread's thread_local objects are destroyed, whose destructors may still ask for it. The
// process has one such slot, and `release` is the same for every value. Keeping one registers
// nothing the system allocates for each thread, so that a thread short of memory still ends.
void keep_until_thread_end(void* value, void (*release)(void*)) noexcept;
// The calling thread's value, or null.
void* kept_until_thread_end() noexcept;

// While it lives, the calling thread, which this layer did not start, has a stack of its own for
// the crash handler, so that an overflow of its stack is still reported. (Threads started by
// Thread have one already.)
class CrashStackScope {
public:
    CrashStackScope();
    CrashStackScope(const CrashStackScope&) = delete;
    CrashStackScope& operator=(const CrashStackScope&) = delete;
    ~CrashStackScope();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A thread with a chosen stack size. Dropping a thread that was not joined leaves it running.
class Thread {
public:
    // Starts `body` on a new thread with `stack_size` bytes of stack (0 for the system's default)
    // and the given name. A refusal because of the system's thread limit has kind WouldBlock.
    static Result<Thread> start(std::function<void()> body, std::size_t stack_size,
                                std::string_view name);
    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();
    bool joinable() const noexcept { return state_ != nullptr; }
    void join();

private:
    struct State;
    explicit Thread(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace verdict::platform
