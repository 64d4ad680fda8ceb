// run_child as every system runs it: start, serve until the outputs end and the exit is seen
// within the time limit, collect. The system's part is ServedChild.

#include "runner/platform/child_process.hpp"

#include "runner/platform/children.hpp"
#include "runner/platform/faults.hpp"

#include <algorithm>

namespace verdict::platform {

namespace {

// After a child was ended at its limit, how long its output may still take to reach its end (a
// process that left its group or job may hold the pipes).
constexpr auto after_ending = std::chrono::seconds(2);

// How much longer than its limit a child may take to say that its own work begins.
constexpr auto start_allowance = std::chrono::seconds(60);

// The time limit of one child run, and the grace its outputs get once it was ended at the limit.
// A limit that waits for the child's start gives the start `start_allowance` more, and counts
// afresh from the moment the start is seen.
class ChildDeadline {
public:
    using Clock = std::chrono::steady_clock;
    enum class Due { Nothing, EndChild, GiveUpOutputs };

    ChildDeadline(std::optional<std::chrono::nanoseconds> limit, bool waits_for_start) {
        if (limit) {
            // A century stands for "never", so that the sums cannot overflow.
            limit_ = std::chrono::duration_cast<Clock::duration>(
                std::min(*limit, std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 100))));
            waiting_ = waits_for_start;
            deadline_ = Clock::now() + limit_ + (waiting_ ? start_allowance : Clock::duration{});
        }
    }

    bool waiting_for_start() const noexcept { return waiting_; }
    // The child's own work began now.
    void started() {
        if (waiting_ && !timed_out_) {
            waiting_ = false;
            deadline_ = Clock::now() + limit_;
        }
    }

    // How long the next wait may last: none when nothing is due at any time.
    std::optional<std::chrono::milliseconds> wait() const {
        Clock::time_point const next = timed_out_ ? give_up_ : std::min(deadline_, give_up_);
        if (next == never) {
            return std::nullopt;
        }
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()),
                        std::chrono::milliseconds(0));
    }

    // What the clock asks for now; the end of the child only once.
    Due due() {
        auto const now = Clock::now();
        if (!timed_out_ && now >= deadline_) {
            timed_out_ = true;
            give_up_ = std::min(give_up_, now + after_ending);
            return Due::EndChild;
        }
        if (now >= give_up_) {
            return Due::GiveUpOutputs;
        }
        return Due::Nothing;
    }

    bool timed_out() const noexcept { return timed_out_; }

    // The child has exited: its outputs get `grace` more, at most.
    void exited(std::chrono::nanoseconds grace) {
        auto const by = Clock::now() + std::chrono::duration_cast<Clock::duration>(grace);
        give_up_ = std::min(give_up_, by);
    }

private:
    static constexpr Clock::time_point never = Clock::time_point::max();
    Clock::duration limit_{};
    bool waiting_ = false;
    Clock::time_point deadline_ = never;
    // Set once the child was ended at the deadline, or once it exited when its outputs have a
    // grace after that.
    Clock::time_point give_up_ = never;
    bool timed_out_ = false;
};

ChildOutput collected(ChildStreams& streams, std::uint32_t exit_code, bool timed_out) {
    ChildOutput result;
    result.exit_code = exit_code;
    result.timed_out = timed_out;
    result.out_left_out = streams.out.left_out();
    result.err_left_out = streams.err.left_out();
    result.err_found = streams.err.found();
    result.out = streams.out.take();
    result.err = streams.err.take();
    result.channel = streams.channel.take();
    return result;
}

} // namespace

Result<ChildOutput> run_child(const ChildCommand& command) {
    if (auto fault = faults::check(faults::Point::ChildStart)) {
        return *fault;
    }
    ChildStreams streams(command);
    auto started = ServedChild::start(command, streams);
    if (!started) {
        return std::move(started).error();
    }
    ServedChild& child = started.value();
    ChildDeadline deadline(command.time_limit, command.limit_from.has_value());
    bool exit_seen = false;
    while (child.busy()) {
        ServeTurn const turn = child.serve(streams, deadline.wait());
        if (turn == ServeTurn::Failed) {
            break;
        }
        if (deadline.waiting_for_start() && !streams.channel.found().empty() &&
            streams.channel.found().front()) {
            deadline.started();
        }
        if (!exit_seen && child.exited()) {
            exit_seen = true;
            if (command.outputs_after_exit) {
                deadline.exited(*command.outputs_after_exit);
            }
        }
        if (turn == ServeTurn::Again) {
            continue;
        }
        switch (deadline.due()) {
        case ChildDeadline::Due::EndChild:
            child.end_tree();
            break;
        case ChildDeadline::Due::GiveUpOutputs:
            child.give_up_outputs();
            break;
        case ChildDeadline::Due::Nothing:
            break;
        }
    }
    std::uint32_t const exit_code = child.collect();
    return collected(streams, exit_code, deadline.timed_out());
}

} // namespace verdict::platform
