#pragma once

// Threads a case starts. One started through capturing_thread prints into the case's captured
// output and belongs to the case: a failed check on it is reported there and fails the case.
//
//     auto worker = verdict::capturing_thread([&] { VERDICT_ASSERT_EQ(consume(queue), 3); });
//     worker.join(); // a failure on the thread fails the case here

#include "verdict/source_position.hpp"

#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace verdict {

namespace detail {

// How one helper thread ended, kept by the runner until the case learns of it.
struct HelperFate;

// What a thread started by a case takes along to belong to it: the case, where it prints, and
// where its fate is kept. Made on the starting thread; run on the new one.
class HelperTicket {
public:
    static HelperTicket for_current_case();
    HelperTicket(HelperTicket&& other) noexcept;
    HelperTicket& operator=(HelperTicket&& other) noexcept;
    ~HelperTicket();

    const std::shared_ptr<HelperFate>& fate() const noexcept;
    // Runs the body as a thread of the case, keeping how it failed.
    void run(const std::function<void()>& body);

private:
    struct State;
    explicit HelperTicket(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// At join: a failure the helper kept, and the case was not told of yet, fails the case here.
void join_helper(const std::shared_ptr<HelperFate>& fate, SourcePosition where);

} // namespace detail

// A thread a case started through capturing_thread. A failed check on it is reported there and
// fails the case: at join, which then fails in the case's own thread, or else when the case ends.
class CapturingThread : public std::thread {
public:
    CapturingThread() = default;
    CapturingThread(std::thread thread, std::shared_ptr<detail::HelperFate> fate)
        : std::thread(std::move(thread)), fate_(std::move(fate)) {}
    void join(SourcePosition where = SourceHere::current()) {
        std::thread::join();
        detail::join_helper(fate_, where);
    }

private:
    std::shared_ptr<detail::HelperFate> fate_;
};

// A thread for a case to start: it prints into the same capture target as the thread that
// starts it and belongs to the same case.
template <class Body>
CapturingThread capturing_thread(Body&& body) {
    auto ticket = detail::HelperTicket::for_current_case();
    auto fate = ticket.fate();
    std::thread thread([ticket = std::move(ticket), body = std::forward<Body>(body)]() mutable {
        ticket.run([&] { body(); });
    });
    return CapturingThread(std::move(thread), std::move(fate));
}

} // namespace verdict
