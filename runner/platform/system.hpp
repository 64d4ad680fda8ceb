#pragma once

// The running process and the machine it runs on.

#include "runner/platform/native_string.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace verdict::platform {

// Called once at process start: standard streams in binary mode, broken pipes as write errors.
void prepare_process();

// The command line as the system gave it, the program's name first. On Windows it comes from the
// wide command line, whatever `argv` holds.
std::vector<NativeString> command_line(int argc, char** argv);

// The running program's own file, when the system tells it.
std::optional<std::filesystem::path> current_executable();

// The machine's name on the network, or "" when the system does not tell.
std::string host_name();

// The number of processors this process may run on, or 0 when the system does not tell.
unsigned available_processors();

// 64 bits from the operating system's random source.
std::uint64_t os_random_u64();

// A readable backtrace of the calling thread, one frame a line, or "" when the system gives none.
std::string backtrace_text();

} // namespace verdict::platform
