#pragma once

// Threads a case starts. One started through capturing_thread prints into the case's captured
// output and belongs to the case: a failed check on it is reported there and fails the case.
//
//     auto worker = verdict::capturing_thread([&] { VERDICT_ASSERT_EQ(consume(queue), 3); });
//     worker.join(); // a failure on the thread fails the case here

#include "verdict/source_position.hpp"

#include <type_traits>
#include <typeinfo>
#include <utility>

namespace verdict {

class CapturingThread;

namespace detail {

// Starts the thread, which runs the body as a thread of the calling thread's case and then
// destroys it. Takes the body over at once, also when the thread cannot start.
CapturingThread start_capturing_thread(void (*run)(void* body), void (*destroy)(void* body),
                                       void* body);

// The thread and the share in its fate, kept by the library: std::thread is not named here, as
// <thread> would be most of what every suite's source pays for this header.
struct HelperThread;

// What capturing_thread hands its thread over to: std::thread (checked again when it is done).
template <class Thread>
concept PlainThread = requires(Thread& thread) {
    typename Thread::id;
    typename Thread::native_handle_type;
    thread.get_id();
    Thread::hardware_concurrency();
}
&&!requires(Thread & thread) {
    thread.request_stop();
};

} // namespace detail

// A thread a case started through capturing_thread. A failed check on it is reported there and
// fails the case: at join, which then fails in the case's own thread, or else when the case ends.
// Like a std::thread, it must be joined or detached before it is destroyed or assigned to.
class CapturingThread {
public:
    CapturingThread() noexcept = default;
    CapturingThread(CapturingThread&& other) noexcept
        : helper_(std::exchange(other.helper_, nullptr)) {}
    CapturingThread& operator=(CapturingThread&& other) noexcept;
    ~CapturingThread();

    bool joinable() const noexcept;
    void join(SourcePosition where = SourceHere::current());
    void detach();

    // Handed over to a plain std::thread, whose join cannot fail: a failure on the thread then
    // fails the case when it ends.
    template <class Thread>
    requires detail::PlainThread<Thread>
    operator Thread() && {
        Thread thread;
        hand_over(&thread, typeid(Thread));
        return thread;
    }

private:
    explicit CapturingThread(detail::HelperThread* helper) noexcept : helper_(helper) {}
    friend CapturingThread detail::start_capturing_thread(void (*)(void*), void (*)(void*), void*);
    void hand_over(void* thread, const std::type_info& type);

    detail::HelperThread* helper_ = nullptr;
};

namespace detail {

template <class Body>
void run_helper_body(void* body) {
    (*static_cast<Body*>(body))();
}
template <class Body>
void destroy_helper_body(void* body) {
    delete static_cast<Body*>(body);
}

} // namespace detail

// A thread for a case to start: it prints into the same capture target as the thread that
// starts it and belongs to the same case.
template <class Body>
CapturingThread capturing_thread(Body&& body) {
    using Held = std::decay_t<Body>;
    return detail::start_capturing_thread(&detail::run_helper_body<Held>,
                                          &detail::destroy_helper_body<Held>,
                                          new Held(std::forward<Body>(body)));
}

} // namespace verdict
