// Threads on Windows.

#include "runner/platform/threads.hpp"

#include "runner/platform/faults.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/windows/support.hpp"

#include <exception>
#include <string>

namespace verdict::platform {

namespace {

struct ThreadStart {
    std::function<void()> body;
    std::string name;
};

DWORD WINAPI thread_entry(void* raw) {
    std::unique_ptr<ThreadStart> const start(static_cast<ThreadStart*>(raw));
    if (!start->name.empty()) {
        name_current_thread(start->name);
    }
    keep_crash_stack();
    try {
        start->body();
    } catch (...) {
        // As with std::thread: an exception may not leave a thread's body.
        std::terminate();
    }
    return 0;
}

// A refusal because the system has no room for another thread. Windows has no code of its own for
// a thread limit: it reports the memory, commit or resource shortage that the limit amounts to.
bool is_thread_limit(DWORD code) {
    switch (code) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_MAX_THRDS_REACHED:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
        return true;
    default:
        return false;
    }
}

} // namespace

// The guarantee stays with the thread; nothing is to be undone.
struct CrashStackScope::State {};

CrashStackScope::CrashStackScope() {
    keep_crash_stack();
}
CrashStackScope::~CrashStackScope() = default;

std::uint64_t current_thread_id() {
    return ::GetCurrentThreadId();
}

std::chrono::nanoseconds thread_cpu_time() {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return std::chrono::nanoseconds(0);
    }
    auto const ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // FILETIME counts in units of 100 ns.
    return std::chrono::nanoseconds(static_cast<std::int64_t>((ticks(kernel) + ticks(user)) * 100));
}

void name_current_thread(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on, and the headers do not declare it:
    // it is looked up once, and naming is skipped where it is missing.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static SetDescription const set_description = [] {
        HMODULE const kernel = ::GetModuleHandleW(L"kernel32.dll");
        FARPROC const found =
            kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        // Through the generic function type, which any function pointer may be cast to and from.
        return reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
    }();
    if (set_description != nullptr) {
        // Success is any non-negative result (wine gives 0x10000000): nothing to do either way.
        (void)SUCCEEDED(set_description(::GetCurrentThread(), native_from_utf8(name).c_str()));
    }
}

struct Thread::State {
    HANDLE handle;
};

Thread::Thread(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<Thread> Thread::start(std::function<void()> body, std::size_t stack_size,
                             std::string_view name) {
    if (auto fault = faults::check(faults::Point::ThreadStart)) {
        return *fault;
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body), std::string(name)});
    // The size is the stack's reserve, as on POSIX, not the memory committed at once.
    HANDLE const handle =
        ::CreateThread(nullptr, stack_size, thread_entry, start.get(),
                       stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (handle == nullptr) {
        DWORD const code = ::GetLastError();
        IoError error = os_error(code);
        if (is_thread_limit(code)) {
            error.kind = IoErrorKind::WouldBlock;
        }
        return error;
    }
    start.release(); // the thread owns it now
    return Thread(std::make_unique<State>(State{handle}));
}

Thread::Thread(Thread&& other) noexcept : state_(std::move(other.state_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (state_) {
            ::CloseHandle(state_->handle);
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    if (state_) {
        ::CloseHandle(state_->handle);
    }
}

void Thread::join() {
    if (state_) {
        ::WaitForSingleObject(state_->handle, INFINITE);
        ::CloseHandle(state_->handle);
        state_.reset();
    }
}

namespace {

// Made by the thread's first keep, before the thread_local objects made after it, and so
// destroyed after them.
struct Kept {
    void* value = nullptr;
    void (*release)(void*) = nullptr;
    ~Kept() {
        if (value != nullptr) {
            release(value);
        }
    }
};

Kept& kept() {
    thread_local Kept held;
    return held;
}

} // namespace

void keep_until_thread_end(void* value, void (*release)(void*)) noexcept {
    Kept& held = kept();
    void* const before = held.value;
    held.value = value;
    held.release = release;
    if (before != nullptr && before != value) {
        release(before);
    }
}

void* kept_until_thread_end() noexcept {
    return kept().value;
}

} // namespace verdict::platform
