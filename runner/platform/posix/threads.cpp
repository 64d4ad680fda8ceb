// Threads on POSIX systems (Linux): worker stacks mapped here, each with a stack for the crash
// handler, and kept for the next thread.

#include "runner/platform/threads.hpp"

#include "runner/platform/faults.hpp"
#include "runner/platform/posix/support.hpp"
#include "runner/platform/system.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace verdict::platform {

std::uint64_t current_thread_id() {
    return static_cast<std::uint64_t>(::gettid());
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

void name_current_thread(std::string_view name) {
    // Linux keeps 15 bytes; cut before a character that would not fit whole.
    std::size_t length = std::min<std::size_t>(name.size(), 15);
    while (length > 0 && length < name.size() &&
           (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, length)).c_str());
}

namespace {

// Worker stacks, mapped here with guard pages and kept for the next thread once a thread has been
// joined: a stack the C library maps and frees for every thread costs every processor running
// this process's threads a flush of its address translations when it goes. Each mapping is
//     [guard page][stack for the crash handler][guard page][the thread's stack]
// with the thread's stack growing down towards its guard.
struct MappedStack {
    char* base = nullptr;
    std::size_t size = 0;   // the whole mapping
    std::size_t usable = 0; // the thread's stack

    char* crash_stack() const noexcept { return base + page_size(); }
    char* stack() const noexcept { return base + size - usable; }

    static std::size_t page_size() {
        static std::size_t const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return page;
    }
};

class StackPool {
public:
    // A stack of at least `usable` bytes, or none when the system has no room for one.
    std::optional<MappedStack> take(std::size_t usable) {
        std::size_t const page = MappedStack::page_size();
        usable = (std::max<std::size_t>(usable, PTHREAD_STACK_MIN) + page - 1) / page * page;
        {
            std::lock_guard const guard(lock_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->usable == usable) {
                    MappedStack const found = *it;
                    free_.erase(it);
                    return found;
                }
            }
        }
        std::size_t const crash_part = (crash_stack_size + page - 1) / page * page;
        std::size_t const size = page + crash_part + page + usable;
        void* const mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) {
            return std::nullopt;
        }
        auto* const base = static_cast<char*>(mapped);
        if (::mprotect(base, page, PROT_NONE) != 0 ||
            ::mprotect(base + page + crash_part, page, PROT_NONE) != 0) {
            ::munmap(mapped, size);
            return std::nullopt;
        }
        return MappedStack{base, size, usable};
    }

    // Back from a joined thread: kept for the next one, up to as many as run at once.
    void give_back(const MappedStack& stack) {
        {
            std::lock_guard const guard(lock_);
            if (free_.size() < keep_) {
                free_.push_back(stack);
                return;
            }
        }
        ::munmap(stack.base, stack.size);
    }

private:
    std::mutex lock_;
    std::vector<MappedStack> free_;
    std::size_t const keep_ = std::max<std::size_t>(4, 2 * available_processors());
};

// The address sanitizer keeps records of each thread's stack that a stack reused at once can
// meet again (it crashed in its own thread start, now and then, with 64 threads): its builds take
// the system's stacks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool reuse_stacks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool reuse_stacks = false;
#else
constexpr bool reuse_stacks = true;
#endif
#else
constexpr bool reuse_stacks = true;
#endif

StackPool& stack_pool() {
    // Never destroyed: a thread an early stop left running may still be on one of its stacks.
    static auto* const pool = new StackPool;
    return *pool;
}

struct ThreadStart {
    std::function<void()> body;
    std::string name;
    char* crash_stack = nullptr;
};

void* thread_main(void* raw) {
    std::unique_ptr<ThreadStart> const start(static_cast<ThreadStart*>(raw));
    name_current_thread(start->name);
    CrashStack const crash_stack(start->crash_stack);
    start->body();
    return nullptr;
}

} // namespace

struct CrashStackScope::State {
    CrashStack stack;
};

CrashStackScope::CrashStackScope() : state_(std::make_unique<State>()) {}
CrashStackScope::~CrashStackScope() = default;

struct Thread::State {
    pthread_t id;
    std::optional<MappedStack> stack;
};

Thread::Thread(std::unique_ptr<State> state) : state_(std::move(state)) {}
Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (state_) {
            // Its stack stays with it, never reused.
            ::pthread_detach(state_->id);
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    if (state_) {
        ::pthread_detach(state_->id);
    }
}

void Thread::join() {
    if (state_) {
        // The join returns once the thread has ended, its thread-local destructors run: its
        // stack is free for the next one.
        ::pthread_join(state_->id, nullptr);
        if (state_->stack) {
            stack_pool().give_back(*state_->stack);
        }
        state_.reset();
    }
}

Result<Thread> Thread::start(std::function<void()> body, std::size_t stack_size,
                             std::string_view name) {
    if (auto fault = faults::check(faults::Point::ThreadStart)) {
        return *fault;
    }
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body), std::string(name)});
    std::optional<MappedStack> stack;
    if (stack_size != 0) {
        if (reuse_stacks) {
            stack = stack_pool().take(stack_size);
        }
        if (stack) {
            ::pthread_attr_setstack(&attributes, stack->stack(), stack->usable);
            start->crash_stack = stack->crash_stack();
        } else {
            // The system rounds up to its page size and will not go below its minimum.
            ::pthread_attr_setstacksize(&attributes,
                                        std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
        }
    }
    pthread_t id;
    int refused = ::pthread_create(&id, &attributes, thread_main, start.get());
    ::pthread_attr_destroy(&attributes);
    if (refused == EINVAL && stack) {
        // The thread's static thread-local storage comes out of a stack given this way, and a
        // small stack may not hold it (a sanitizer's is large): the system then sizes the stack.
        stack_pool().give_back(*stack);
        stack.reset();
        start->crash_stack = nullptr;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstacksize(&attributes,
                                    std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
        refused = ::pthread_create(&id, &attributes, thread_main, start.get());
        ::pthread_attr_destroy(&attributes);
    }
    if (refused != 0) {
        if (stack) {
            stack_pool().give_back(*stack);
        }
        return os_error(refused);
    }
    start.release(); // the new thread owns it now
    return Thread(std::make_unique<State>(State{id, stack}));
}

namespace {

std::atomic<void (*)(void*)> kept_release{nullptr};

void release_kept(void* value) {
    if (auto const release = kept_release.load()) {
        release(value);
    }
}

// The system runs a key's destructor after a thread's thread_local destructors, and a key below
// its first block's size needs no memory of each thread.
pthread_key_t kept_key() {
    static pthread_key_t const key = [] {
        pthread_key_t made{};
        (void)pthread_key_create(&made, release_kept);
        return made;
    }();
    return key;
}

} // namespace

void keep_until_thread_end(void* value, void (*release)(void*)) noexcept {
    kept_release.store(release);
    auto const key = kept_key();
    void* const before = pthread_getspecific(key);
    (void)pthread_setspecific(key, value);
    if (before != nullptr && before != value) {
        release(before);
    }
}

void* kept_until_thread_end() noexcept {
    return pthread_getspecific(kept_key());
}

} // namespace verdict::platform
