// The end of the process on POSIX systems (Linux): signal handlers hand interruptions and crashes
// to a watching thread through a pipe, which a handler may write to.

#include "runner/platform/process_end.hpp"

#include "runner/platform/posix/support.hpp"
#include "runner/platform/threads.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace verdict::platform {

namespace {

// What a signal handler hands the watching thread; written whole into a pipe, which a handler may
// do.
struct EndNotice {
    int signal;
    bool interrupted;
    std::uint64_t thread_id;
    void* context;
    const std::string* cause; // for crash(): its cause, which lives until the process ends
};

struct EndWatch {
    int notices[2] = {-1, -1};
    int done[2] = {-1, -1}; // its write end is closed when the handler has finished
    std::function<void(const ProcessEnd&)> handler;
};

std::atomic<EndWatch*> end_watch{nullptr};
// Set by the first interruption or crash: any later one does not wait for the handler.
std::atomic<bool> end_claimed{false};

// Read from signal handlers, so kept where a handler can reach it without a call.
__attribute__((tls_model("initial-exec"))) thread_local void* thread_crash_context = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool on_watching_thread = false;

constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int crashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
// How long a crashing thread waits for the handler before the process goes anyway.
constexpr int handler_patience_ms = 30'000;

void write_notice(int fd, const EndNotice& notice) {
    auto const* bytes = reinterpret_cast<const char*>(&notice);
    std::size_t put = 0;
    while (put < sizeof notice) {
        ssize_t const done = ::write(fd, bytes + put, sizeof notice - put);
        if (done > 0) {
            put += static_cast<std::size_t>(done);
        } else if (done < 0 && errno != EINTR) {
            return;
        }
    }
}

void wait_for_handler(const EndWatch& watch) {
    pollfd done{watch.done[0], POLLIN, 0};
    auto const give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(handler_patience_ms);
    while (::poll(&done, 1, handler_patience_ms) < 0 && errno == EINTR &&
           std::chrono::steady_clock::now() < give_up) {
    }
}

// Ends the process by the signal's default action.
[[noreturn]] void die_by(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void on_interruption(int signal) {
    int const saved = errno;
    EndWatch* const watch = end_watch.load();
    if (watch == nullptr || end_claimed.exchange(true)) {
        die_by(signal);
    }
    write_notice(watch->notices[1], EndNotice{signal, true, 0, nullptr, nullptr});
    errno = saved;
}

void on_crash(int signal, siginfo_t*, void*) {
    EndWatch* const watch = end_watch.load();
    if (watch != nullptr && !on_watching_thread) {
        if (!end_claimed.exchange(true)) {
            write_notice(watch->notices[1],
                         EndNotice{signal, false, static_cast<std::uint64_t>(::gettid()),
                                   thread_crash_context, nullptr});
        }
        wait_for_handler(*watch);
    }
    die_by(signal);
}

std::string crash_cause(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV (invalid memory access)";
    case SIGBUS:
        return "SIGBUS (bus error)";
    case SIGFPE:
        return "SIGFPE (arithmetic error)";
    case SIGILL:
        return "SIGILL (illegal instruction)";
    case SIGABRT:
        return "SIGABRT (aborted)";
    case SIGSYS:
        return "SIGSYS (bad system call)";
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

void* watch_main(void* raw) {
    auto& watch = *static_cast<EndWatch*>(raw);
    on_watching_thread = true;
    name_current_thread("end watch");
    for (;;) {
        EndNotice notice{};
        auto* bytes = reinterpret_cast<char*>(&notice);
        std::size_t got = 0;
        while (got < sizeof notice) {
            ssize_t const read = ::read(watch.notices[0], bytes + got, sizeof notice - got);
            if (read > 0) {
                got += static_cast<std::size_t>(read);
            } else if (read == 0 || errno != EINTR) {
                return nullptr;
            }
        }
        ProcessEnd const end{notice.interrupted,
                             notice.cause != nullptr ? *notice.cause : crash_cause(notice.signal),
                             notice.thread_id, notice.context};
        try {
            watch.handler(end);
        } catch (...) {
            // The process ends all the same.
        }
        if (notice.interrupted) {
            die_by(notice.signal);
        }
        ::close(watch.done[1]);
        // The crashing thread ends the process now.
        for (;;) {
            ::pause();
        }
    }
}

} // namespace

CrashStack::CrashStack(char* memory) {
    if (end_watch.load() == nullptr) {
        return;
    }
    if (memory == nullptr) {
        owned_.reset(new char[crash_stack_size]);
        memory = owned_.get();
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = crash_stack_size;
    installed_ = ::sigaltstack(&stack, nullptr) == 0;
}

CrashStack::~CrashStack() {
    // A stack of the thread's own goes when the thread does; memory of its own is freed here,
    // so the system must stop using it first.
    if (installed_ && owned_) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
}

void watch_process_end(std::function<void(const ProcessEnd&)> handler) {
    static std::once_flag installed;
    std::call_once(installed, [&] {
        auto* watch = new EndWatch; // lives as long as the process
        watch->handler = std::move(handler);
        if (::pipe2(watch->notices, O_CLOEXEC) != 0 || ::pipe2(watch->done, O_CLOEXEC) != 0) {
            return;
        }
        pthread_t watcher;
        if (::pthread_create(&watcher, nullptr, watch_main, watch) != 0) {
            return;
        }
        ::pthread_detach(watcher);
        end_watch.store(watch);
        static CrashStack const main_stack;
        struct sigaction interrupt {};
        interrupt.sa_handler = on_interruption;
        sigemptyset(&interrupt.sa_mask);
        interrupt.sa_flags = SA_RESTART;
        for (int const signal : interruptions) {
            // One the process was started to ignore (nohup, a background job) stays ignored.
            struct sigaction inherited {};
            if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
                continue;
            }
            ::sigaction(signal, &interrupt, nullptr);
        }
        struct sigaction crash {};
        crash.sa_sigaction = on_crash;
        sigemptyset(&crash.sa_mask);
        crash.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        for (int const signal : crashes) {
            ::sigaction(signal, &crash, nullptr);
        }
    });
}

void set_crash_context(void* context) noexcept {
    thread_crash_context = context;
}

void* crash_context() noexcept {
    return thread_crash_context;
}

void crash(std::string cause) {
    EndWatch* const watch = end_watch.load();
    if (watch != nullptr && !on_watching_thread) {
        if (!end_claimed.exchange(true)) {
            write_notice(watch->notices[1],
                         EndNotice{SIGABRT, false, static_cast<std::uint64_t>(::gettid()),
                                   thread_crash_context, new std::string(std::move(cause))});
        }
        wait_for_handler(*watch);
    }
    die_by(SIGABRT);
}

} // namespace verdict::platform
