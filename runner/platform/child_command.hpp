#pragma once

// What one child process is started with, and what its run gives back.

#include "runner/platform/handles.hpp"
#include "runner/platform/kept_stream.hpp"
#include "runner/platform/native_string.hpp"
#include "verdict/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdict::platform {

// A pipe a child inherits besides its standard streams, for words to this process that nothing
// else the child writes can mix with. Opened before the command, so that the command can tell the
// child its number; run_child then serves it.
struct ChildChannel {
    HeldHandle ours;    // read by run_child
    HeldHandle theirs;  // the child's end, closed here once the child holds it
    std::string number; // the child's end as the child sees it: a descriptor, or a handle's value
};
Result<std::shared_ptr<ChildChannel>> open_child_channel();

// For the child: the channel's end by the number it was told, kept from what the child starts in
// turn. An error when the number names no pipe this process may write to.
Result<std::intptr_t> take_inherited_channel(std::string_view number);

struct ChildCommand {
    NativeString program;                // a path, or a name looked up on PATH
    std::vector<NativeString> arguments; // after the program's own name
    // Set on top of the inherited environment, in order; a later one wins.
    std::vector<std::pair<NativeString, NativeString>> environment;
    std::optional<std::string> input; // written to standard input, which is then closed
    // Past this, the child and every process it started are ended; none: no limit.
    std::optional<std::chrono::nanoseconds> time_limit;
    // When set, the child inherits this channel, and what comes on it is `ChildOutput::channel`.
    std::shared_ptr<ChildChannel> channel;
    // When set, the time limit counts from the first time the channel brings this text, where the
    // child says its own work begins, so that a slow start is not charged to that work. The start
    // itself may take the limit and a minute more.
    std::optional<std::string> limit_from;
    // When set, standard output's bytes are handed to it as they arrive, on the thread that runs
    // the child, and `ChildOutput::out` stays empty: for a caller that must be able to show them
    // before the child ends. The output limit does not apply to them.
    std::function<void(std::string_view)> out_to;
    // Once the child has exited, how long its outputs may stay open, held by a process it started
    // that is out of reach (one that left its group and is not known as its own); then they are
    // given up. None: as long as they are held.
    std::optional<std::chrono::nanoseconds> outputs_after_exit;
    // The most bytes kept of each output stream; past it, its first and last halves.
    std::uint64_t output_limit = UINT64_MAX;
    // Texts looked for in the whole of standard error, the bytes not kept included.
    std::vector<std::string> watched_in_err;
    // Standard error shares standard output's pipe, so that what the two carry keeps its order;
    // `err` stays empty.
    bool err_into_out = false;
};

struct ChildOutput {
    std::uint32_t exit_code = 0; // on POSIX, 128 + the signal number for a child killed by one
    std::string out;
    std::string err;
    std::string channel;  // what came on the command's channel
    LeftOut out_left_out; // what the output limit dropped from each stream
    LeftOut err_left_out;
    std::vector<bool> err_found; // for each of watched_in_err
    bool timed_out = false;      // it was ended at its time limit
};

} // namespace verdict::platform
