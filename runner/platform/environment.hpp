#pragma once

// The process's environment, read as the system holds it.

#include "runner/platform/native_string.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verdict::platform {

// The variable's value whatever it holds, or nothing when it is absent.
std::optional<NativeString> env_native(std::string_view name);

// A setting counts as set when the variable exists and its value is valid text.
struct EnvText {
    enum class State { Absent, NotText, Text };
    State state = State::Absent;
    std::string value; // the text when State::Text
    bool is_set() const noexcept { return state == State::Text; }
};
EnvText env_text(std::string_view name);

// The names of all variables, in the order the environment lists them (lossy UTF-8).
std::vector<std::string> env_names();

// Takes the variable out of the process's environment, and so out of what its children inherit.
void unset_env_var(std::string_view name);

} // namespace verdict::platform
