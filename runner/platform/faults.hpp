#pragma once

// Faults the platform layer can be made to report, so that tests can see what the runner does
// when the system refuses it. Nothing in the runner or its suites arms them; only tests do.

#include "verdict/io_error.hpp"

#include <cstdint>
#include <optional>

namespace verdict::platform::faults {

enum class Point {
    ThreadStart,  // Thread::start
    ChildStart,   // run_child, before the program is started
    StdoutWrite,  // write_all to standard output
    FileWrite,    // OutputFile::write
    ScratchWrite, // ScratchFile::write
};

// Makes every call at `point` after the first `passing` ones fail with `error`.
void arm(Point point, IoError error, std::uint64_t passing = 0);
void disarm_all();

// For the platform sources: the error a call at `point` must report, if one is armed.
std::optional<IoError> check(Point point);

} // namespace verdict::platform::faults
