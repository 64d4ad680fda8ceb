#pragma once

#include "runner/platform/platform.hpp"
#include "runner/result.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

// What one run of the tool gave back. (The streams cannot be called stdout and stderr: those
// names are taken by the C library's macros.)
struct ToolOutput {
    std::uint32_t status = 0; // the exit code; the run succeeded exactly when it is 0
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// A prepared, not yet started, run of the tool.
class ToolCommand {
public:
    ToolCommand(verdict::platform::NativeString program,
                std::vector<verdict::platform::NativeString> leading_arguments);

    ToolCommand& append(std::initializer_list<std::string_view> arguments);
    ToolCommand& append(const std::filesystem::path& argument);
    ToolCommand& set_env(std::string_view name, const std::filesystem::path& value);
    // Replaces any input set before.
    ToolCommand& set_stdin(std::string bytes);

    const verdict::platform::ChildCommand& child() const noexcept { return child_; }

    // Starts the tool, feeds its input, drains both outputs and waits for it to exit. When it
    // cannot be started, the error is the whole text the case fails with: "spawn quill: " and
    // the system's description.
    verdict::Result<ToolOutput, std::string> run() const;

private:
    verdict::platform::ChildCommand child_;
};

// "ExitStatus(ExitStatus(CODE))".
std::string status_text(std::uint32_t code);

// What tool location reads: given, not looked up, so that it can be tested.
struct ToolSearch {
    std::string_view tool_name;
    std::optional<verdict::platform::NativeString> location_variable; // its value, if present
    std::vector<std::string> environment_names;                       // in environment order
    std::optional<std::filesystem::path> suite_executable;
};

inline constexpr std::string_view tool_variable_prefix = "VERDICT_TOOL_";

// The tool's path, or the whole text the case fails with.
verdict::Result<std::filesystem::path, std::string> locate_tool(const ToolSearch& search);
// The same, from this process's environment and executable.
verdict::Result<std::filesystem::path, std::string> locate_tool(std::string_view tool_name);

// "VERDICT_TARGET_" + the target triple in upper case with "-" as "_" + "_RUNNER".
std::string runner_wrapper_variable(std::string_view target_triple);

// The command for the tool: through the wrapper program when the wrapper variable holds text
// (split at every single space, empty pieces kept), else the tool itself.
ToolCommand tool_command_for(const std::filesystem::path& tool,
                             const verdict::platform::EnvText& wrapper);

} // namespace intake
