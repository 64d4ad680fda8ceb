// The end of the process on POSIX systems (Linux): signal handlers hand interruptions and crashes
// to a watching thread through a pipe, which a handler may write to.

#include "runner/platform/process_end.hpp"

#include "runner/platform/child_registry.hpp"
#include "runner/platform/end_claim.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/posix/support.hpp"
#include "runner/platform/threads.hpp"
#include "runner/util/locks.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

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
    std::string* cause; // for crash(): its cause, moved out by the watching thread
};

constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int crashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
// How long a crashing thread waits for the handler before the process goes anyway: longer than
// the runner waits for its reports, so that this is the last resort.
constexpr int handler_patience_ms = 15'000;
// How long a second interruption waits for the end under way, which from then on waits for no
// lock, to write what it can and remove the homes.
constexpr int haste_patience_ms = 2'000;

// A signal's cause as the handler is told it; a fixed text, which a signal handler may write.
const char* signal_cause(int signal) {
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
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "a fatal signal";
    }
}

struct EndWatch {
    int notices[2] = {-1, -1};
    int done[2] = {-1, -1};   // its write end is closed when the handler has finished
    int hastes[2] = {-1, -1}; // a second interruption's signal, for the thread that ends in haste
    std::function<void(const ProcessEnd&)> handler;
    // What the handler is given, made when the watch is installed: the thread that crashed may
    // hold the allocator's lock, so the watching thread allocates nothing before the handler.
    ProcessEnd ends[std::size(interruptions) + std::size(crashes)];
    ProcessEnd terminated; // for crash(), whose cause is moved in (freeing nothing)
};

ProcessEnd* prepared_end(EndWatch& watch, int signal) {
    std::size_t index = 0;
    for (int const known : interruptions) {
        if (known == signal) {
            return &watch.ends[index];
        }
        ++index;
    }
    for (int const known : crashes) {
        if (known == signal) {
            return &watch.ends[index];
        }
        ++index;
    }
    return nullptr;
}

std::atomic<EndWatch*> end_watch{nullptr};

// Read from signal handlers, so kept where a handler can reach it without a call.
__attribute__((tls_model("initial-exec"))) thread_local void* thread_crash_context = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool on_watching_thread = false;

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

// Whether the handler finished within `patience_ms`.
bool wait_for_handler(const EndWatch& watch, int patience_ms) {
    pollfd done{watch.done[0], POLLIN, 0};
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              give_up - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        int const ready = ::poll(&done, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

void write_text(const char* text) {
    std::size_t const size = std::strlen(text);
    std::size_t put = 0;
    while (put < size) {
        ssize_t const done = ::write(STDERR_FILENO, text + put, size - put);
        if (done > 0) {
            put += static_cast<std::size_t>(done);
        } else if (done < 0 && errno != EINTR) {
            return;
        }
    }
}

// When the handler did not finish (it may wait for what the crashed thread holds): the tools
// still go, and the crash is told, by what a signal handler may do.
void end_without_handler(const char* cause) {
    child_registry::end_all_without_locks(
        [](std::intptr_t tree) { ::kill(-static_cast<pid_t>(tree), SIGKILL); });
    write_text("error: the process crashed: ");
    write_text(cause);
    write_text("; its reports could not be completed in time\n");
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
    if (watch == nullptr) {
        die_by(signal);
    }
    bool const again = interrupted_before();
    if (claim_end(EndClaim::Interruption)) {
        write_notice(watch->notices[1], EndNotice{signal, true, 0, nullptr, nullptr});
    } else if (again) {
        // A second interruption: the end under way stops waiting for locks and is given a moment
        // to write what it can and remove the homes, then the process ends. Not waited for here:
        // this thread may be one the end needs.
        hurry_lock_waits();
        if (watch->hastes[1] < 0 || ::write(watch->hastes[1], &signal, sizeof signal) < 0) {
            die_by(signal);
        }
    }
    // Otherwise a crash's end is under way, and it decides how the process ends.
    errno = saved;
}

// A crashing thread that did not claim the end waits for the end that did to end the process.
[[noreturn]] void wait_for_the_end_claimed(const EndWatch& watch, int signal) {
    (void)wait_for_handler(watch, handler_patience_ms);
    ::poll(nullptr, 0, handler_patience_ms);
    die_by(signal);
}

void on_crash(int signal, siginfo_t*, void*) {
    EndWatch* const watch = end_watch.load();
    if (watch != nullptr && !on_watching_thread) {
        if (!claim_end(EndClaim::Crash)) {
            wait_for_the_end_claimed(*watch, signal);
        }
        write_notice(watch->notices[1],
                     EndNotice{signal, false, static_cast<std::uint64_t>(::gettid()),
                               thread_crash_context, nullptr});
        if (!wait_for_handler(*watch, handler_patience_ms)) {
            end_without_handler(signal_cause(signal));
        }
    }
    die_by(signal);
}

// Ends the process by a second interruption's signal once the end under way has finished, or
// after a moment. No interruption's handler runs here.
void* haste_main(void* raw) {
    auto& watch = *static_cast<EndWatch*>(raw);
    sigset_t interrupting;
    sigemptyset(&interrupting);
    for (int const signal : interruptions) {
        sigaddset(&interrupting, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &interrupting, nullptr);
    name_current_thread("end haste");
    int signal = 0;
    for (;;) {
        ssize_t const read = ::read(watch.hastes[0], &signal, sizeof signal);
        if (read == static_cast<ssize_t>(sizeof signal)) {
            break;
        }
        if (read == 0 || (read < 0 && errno != EINTR)) {
            return nullptr;
        }
    }
    (void)wait_for_handler(watch, haste_patience_ms);
    die_by(signal);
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
        ProcessEnd* end = &watch.terminated;
        if (notice.cause != nullptr) {
            watch.terminated.cause = std::move(*notice.cause);
        } else if (ProcessEnd* const prepared = prepared_end(watch, notice.signal)) {
            end = prepared;
        }
        end->thread_id = notice.thread_id;
        end->context = notice.context;
        try {
            watch.handler(*end);
        } catch (...) {
            // The process ends all the same.
        }
        // A second interruption that waits for the handler ends the process too.
        ::close(watch.done[1]);
        if (notice.interrupted) {
            die_by(notice.signal);
        }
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
        // Without memory for it the thread goes without: only an overflow of its own stack then
        // goes unreported.
        owned_.reset(new (std::nothrow) char[crash_stack_size]);
        memory = owned_.get();
        if (memory == nullptr) {
            return;
        }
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
        for (int const signal : interruptions) {
            *prepared_end(*watch, signal) = ProcessEnd{true, signal_cause(signal), 0, nullptr};
        }
        for (int const signal : crashes) {
            *prepared_end(*watch, signal) = ProcessEnd{false, signal_cause(signal), 0, nullptr};
        }
        if (::pipe2(watch->notices, O_CLOEXEC) != 0 || ::pipe2(watch->done, O_CLOEXEC) != 0) {
            return;
        }
        pthread_t watcher;
        if (::pthread_create(&watcher, nullptr, watch_main, watch) != 0) {
            return;
        }
        ::pthread_detach(watcher);
        // Without it a second interruption ends the process at once.
        pthread_t hastener;
        if (::pipe2(watch->hastes, O_CLOEXEC) == 0) {
            if (::pthread_create(&hastener, nullptr, haste_main, watch) == 0) {
                ::pthread_detach(hastener);
            } else {
                ::close(watch->hastes[1]);
                watch->hastes[1] = -1;
            }
        }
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
        if (!claim_end(EndClaim::Crash)) {
            wait_for_the_end_claimed(*watch, SIGABRT);
        }
        write_notice(watch->notices[1],
                     EndNotice{SIGABRT, false, static_cast<std::uint64_t>(::gettid()),
                               thread_crash_context, new std::string(std::move(cause))});
        if (!wait_for_handler(*watch, handler_patience_ms)) {
            end_without_handler("terminate called");
        }
    }
    die_by(SIGABRT);
}

std::string describe_exit(std::uint32_t exit_code) {
    if (exit_code > 128 && exit_code < 128 + 65) {
        int const signal = static_cast<int>(exit_code - 128);
        std::string_view const cause = signal_cause(signal);
        if (cause != "a fatal signal") {
            return "signal " + std::string(cause);
        }
        return "signal " + std::to_string(signal);
    }
    return "exit status " + std::to_string(exit_code);
}

bool crash_calling_thread_once(const std::atomic<bool>& ready) {
    pthread_t const target = pthread_self();
    std::thread([&ready, target] {
        while (!ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pthread_kill(target, SIGSEGV);
    }).detach();
    return true;
}

} // namespace verdict::platform
