// The end of the process on Windows: console events, unhandled exceptions and abort() hand the end
// to a watching thread, and the thread that claimed it waits for the handler.

#include "runner/platform/process_end.hpp"

#include "runner/platform/end_claim.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/threads.hpp"
#include "runner/platform/windows/support.hpp"
#include "runner/util/locks.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace verdict::platform {

namespace {

// What the first interruption or crash hands the watching thread: written once, by the one that
// claimed the end, before it sets `notice_ready`.
struct EndNotice {
    bool interrupted = false;
    DWORD code = 0; // the console event, or the crash's exception code or exit status
    std::uint64_t thread_id = 0;
    void* context = nullptr;
    const std::string* cause = nullptr; // for crash() and abort: a text that lives on
};

struct EndWatch {
    std::function<void(const ProcessEnd&)> handler;
    Handle notice_ready;
    Handle handled; // set when the handler of a crash has finished
    DWORD watcher = 0;
    EndNotice notice;
    std::string abort_cause = "SIGABRT (aborted)";
};

std::atomic<EndWatch*> end_watch{nullptr};
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

// How long a crashing thread waits for the handler before the process goes anyway.
constexpr DWORD handler_patience_ms = 30'000;
// How long a second interruption waits for the end under way, which from then on waits for no
// lock, to write what it can and remove the homes.
constexpr DWORD haste_patience_ms = 2'000;
// What abort() ends a process with, and so crash() too.
constexpr UINT abort_exit_code = 3;
// Stack kept for the crash handler when a thread's stack overflows.
constexpr ULONG crash_stack_size = 64 * 1024;
// An exception thrown by C++ code on its way to a handler: libgcc raises it to find one.
constexpr DWORD gcc_exception_code = 0x20474343;

// The slot of each thread's crash context: system thread storage, which a crashing thread can
// read without allocating (the C++ kind is emulated here and may allocate).
DWORD crash_context_slot() {
    static DWORD const slot = ::TlsAlloc();
    return slot;
}

[[noreturn]] void end_now(UINT code) {
    ::TerminateProcess(::GetCurrentProcess(), code);
    std::_Exit(static_cast<int>(code));
}

// On the crashing thread, which stays here until the handler has finished.
[[noreturn]] void end_by_crash(DWORD code, const std::string* cause) {
    EndWatch* const watch = end_watch.load();
    if (watch != nullptr && ::GetCurrentThreadId() != watch->watcher) {
        bool const first = claim_end(EndClaim::Crash);
        if (first) {
            watch->notice = EndNotice{false, code, ::GetCurrentThreadId(), crash_context(), cause};
            ::SetEvent(watch->notice_ready.get());
        }
        ::WaitForSingleObject(watch->handled.get(), handler_patience_ms);
        if (!first) {
            // The end that came first ends the process.
            ::Sleep(handler_patience_ms);
        }
    }
    end_now(code);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    EXCEPTION_RECORD const& record = *info->ExceptionRecord;
    if ((record.ExceptionCode & 0x20FFFFFF) == gcc_exception_code &&
        (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
        // No handler was found for a C++ exception: back to libgcc, which calls terminate.
        return previous_filter != nullptr ? previous_filter(info) : EXCEPTION_CONTINUE_EXECUTION;
    }
    end_by_crash(record.ExceptionCode, nullptr);
}

void on_abort(int) {
    EndWatch* const watch = end_watch.load();
    end_by_crash(abort_exit_code, watch != nullptr ? &watch->abort_cause : nullptr);
}

BOOL WINAPI on_console_event(DWORD event) {
    EndWatch* const watch = end_watch.load();
    if (watch == nullptr) {
        return FALSE;
    }
    bool const again = interrupted_before();
    if (!claim_end(EndClaim::Interruption)) {
        if (again) {
            // A second interruption: the end under way stops waiting for locks and is given a
            // moment to write what it can and remove the homes, then the process ends.
            hurry_lock_waits();
            ::WaitForSingleObject(watch->handled.get(), haste_patience_ms);
            end_now(STATUS_CONTROL_C_EXIT);
        }
        // A crash's end is under way, and it decides how the process ends (after a console
        // close the system ends the process once this returns).
        ::WaitForSingleObject(watch->handled.get(), handler_patience_ms);
        return TRUE;
    }
    watch->notice = EndNotice{true, event, 0, nullptr, nullptr};
    ::SetEvent(watch->notice_ready.get());
    // After a console close, log-off or shutdown the system ends the process as soon as this
    // returns; the watching thread ends it itself once the handler has run.
    ::WaitForSingleObject(watch->handled.get(), handler_patience_ms);
    return TRUE;
}

std::string console_event_name(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
        return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
        return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
        return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
        return "CTRL_SHUTDOWN_EVENT";
    default:
        return "console event " + std::to_string(event);
    }
}

std::string hex_code(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

std::string exception_cause(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "EXCEPTION_ACCESS_VIOLATION (invalid memory access)";
    case EXCEPTION_IN_PAGE_ERROR:
        return "EXCEPTION_IN_PAGE_ERROR (memory that could not be read in)";
    case EXCEPTION_STACK_OVERFLOW:
        return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "EXCEPTION_DATATYPE_MISALIGNMENT (misaligned access)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED (bounds exceeded)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "EXCEPTION_PRIV_INSTRUCTION (privileged instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)";
    case EXCEPTION_INT_OVERFLOW:
        return "EXCEPTION_INT_OVERFLOW (integer overflow)";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return "floating-point exception " + hex_code(code) + " (arithmetic error)";
    case EXCEPTION_BREAKPOINT:
        return "EXCEPTION_BREAKPOINT (breakpoint)";
    case 0xC0000409:
        return "STATUS_STACK_BUFFER_OVERRUN (fail-fast)";
    case 0xC0000374:
        return "STATUS_HEAP_CORRUPTION (heap corruption)";
    default:
        return "exception " + hex_code(code);
    }
}

DWORD WINAPI watch_main(void* raw) {
    auto& watch = *static_cast<EndWatch*>(raw);
    name_current_thread("end watch");
    ::WaitForSingleObject(watch.notice_ready.get(), INFINITE);
    EndNotice const notice = watch.notice;
    ProcessEnd const end{notice.interrupted,
                         notice.cause != nullptr ? *notice.cause
                         : notice.interrupted    ? console_event_name(notice.code)
                                                 : exception_cause(notice.code),
                         notice.thread_id, notice.context};
    try {
        watch.handler(end);
    } catch (...) {
        // The process ends all the same.
    }
    // A second interruption that waits for the handler ends the process too.
    ::SetEvent(watch.handled.get());
    if (notice.interrupted) {
        end_now(STATUS_CONTROL_C_EXIT);
    }
    // The crashing thread ends the process now.
    for (;;) {
        ::Sleep(INFINITE);
    }
}

} // namespace

void keep_crash_stack() {
    if (end_watch.load() != nullptr) {
        ULONG size = crash_stack_size;
        ::SetThreadStackGuarantee(&size);
    }
}

void watch_process_end(std::function<void(const ProcessEnd&)> handler) {
    static std::once_flag installed;
    std::call_once(installed, [&] {
        (void)crash_context_slot();
        auto* watch = new EndWatch; // lives as long as the process
        watch->handler = std::move(handler);
        watch->notice_ready = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        watch->handled = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!watch->notice_ready.valid() || !watch->handled.valid()) {
            return;
        }
        HANDLE const watcher = ::CreateThread(nullptr, 0, watch_main, watch, 0, &watch->watcher);
        if (watcher == nullptr) {
            return;
        }
        ::CloseHandle(watcher);
        end_watch.store(watch);
        keep_crash_stack();
        // A process started with Ctrl+C ignored keeps ignoring it: the handler is added, and
        // the ignoring, which the system applies first, stays.
        ::SetConsoleCtrlHandler(on_console_event, TRUE);
        previous_filter = ::SetUnhandledExceptionFilter(on_unhandled_exception);
        std::signal(SIGABRT, on_abort);
    });
}

void set_crash_context(void* context) noexcept {
    DWORD const slot = crash_context_slot();
    if (slot != TLS_OUT_OF_INDEXES) {
        ::TlsSetValue(slot, context);
    }
}

void* crash_context() noexcept {
    DWORD const slot = crash_context_slot();
    return slot != TLS_OUT_OF_INDEXES ? ::TlsGetValue(slot) : nullptr;
}

void crash(std::string cause) {
    // With the status abort() gives.
    end_by_crash(abort_exit_code, new std::string(std::move(cause)));
}

std::string describe_exit(std::uint32_t exit_code) {
    if (exit_code >= 0xC0000000u) {
        return exception_cause(exit_code);
    }
    return "exit status " + std::to_string(exit_code);
}

bool crash_calling_thread_once(const std::atomic<bool>&) {
    return false;
}

} // namespace verdict::platform
