#pragma once

// The part of run_child each system provides: one child started with its standard streams on
// pipes, served turn by turn, ended and collected, and every child served ended at once. The loop
// that drives one, its deadlines and the shape of the result are the same everywhere
// (child_process.cpp).

#include "runner/platform/child_command.hpp"
#include "runner/platform/kept_stream.hpp"
#include "verdict/result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace verdict::platform {

// The two output streams of one child and its channel, as they arrive.
struct ChildStreams {
    explicit ChildStreams(const ChildCommand& command)
        : watched_on_channel(command.limit_from ? std::vector{*command.limit_from}
                                                : std::vector<std::string>{}),
          out(command.output_limit, nothing_watched, command.out_to),
          err(command.output_limit, command.watched_in_err),
          channel(command.output_limit, watched_on_channel) {}
    std::vector<std::string> const nothing_watched;
    std::vector<std::string> watched_on_channel; // the text the time limit counts from, if any
    KeptStream out;
    KeptStream err;
    KeptStream channel;
};

// What one turn of serving a child came to.
enum class ServeTurn {
    Served, // a wait ended and what came was served: the clock is looked at
    Again,  // the exit was collected without a wait for the pipes: straight to the next turn
    Failed, // the wait itself failed: serving stops
};

// One child as run_child serves it. From its start until it is dropped, end_all_children can end
// it with everything it started.
class ServedChild {
public:
    // Starts the child and begins to feed it and to read from it. Refused once end_all_children
    // was called; an error means it never started.
    static Result<ServedChild> start(const ChildCommand& command, ChildStreams& streams);
    ServedChild(ServedChild&& other) noexcept;
    ServedChild& operator=(ServedChild&&) = delete;
    ~ServedChild();

    // Whether an output is still open or the exit has not been seen.
    bool busy() const noexcept;
    // Whether the exit has been seen.
    bool exited() const noexcept;
    // Waits at most `wait` (none: as long as it takes) for the input to take more, an output to
    // bring more or the child to exit, and serves what came.
    ServeTurn serve(ChildStreams& streams, std::optional<std::chrono::milliseconds> wait);
    // Ends the child and everything it started.
    void end_tree();
    // Gives up outputs that something outside the child's tree still holds: the pipes close, and
    // a child still running is ended and waited for.
    void give_up_outputs();
    // Waits for the exit when it has not been seen; the exit code.
    std::uint32_t collect();

private:
    struct State;
    explicit ServedChild(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Ends every child that run_child is serving, with everything it started, and refuses to start
// any more: for a process that must end while cases still run.
void end_all_children() noexcept;

} // namespace verdict::platform
