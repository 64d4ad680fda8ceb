#pragma once

// Which end of the process came first. An interruption or a crash claims the end once; a later
// one leaves the end under way to finish it. Called from signal handlers and exception filters:
// lock-free atomics only.

namespace verdict::platform {

enum class EndClaim : int { Interruption = 1, Crash = 2 };

// True for the first claim of the process, false for every later one.
bool claim_end(EndClaim claim) noexcept;
// Counts an interruption: whether another came before it.
bool interrupted_before() noexcept;

} // namespace verdict::platform
