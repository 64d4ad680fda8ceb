#pragma once

// The number forms the reports share.

#include <chrono>
#include <string>

namespace verdict {

// A duration as seconds with the given number of decimals and an "s": 0.021s.
std::string seconds_text(std::chrono::nanoseconds time, int decimals);

// A duration's seconds, or any other double, as the shortest decimal that reads back as the same
// number, never with an exponent or a trailing ".0": 2 seconds give "2", 1.5 ms "0.0015".
std::string seconds_form(double value);
std::string seconds_form(std::chrono::nanoseconds duration);

} // namespace verdict
