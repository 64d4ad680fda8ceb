#pragma once

#include "runner/fixture/tool_fixture.hpp"
#include "verdict/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

// The markers of the tool's contract, looked for in the whole of its standard error, also where
// the output limit leaves bytes out.
inline constexpr std::string_view contract_markers[] = {"NEW-ALARM-SCHEDULED", "MSYS-mangled",
                                                        "NEW-ALARM-INVALID"};

// What one run of the tool gave back. (The streams cannot be called stdout and stderr: those
// names are taken by the C library's macros.) A stream longer than the output limit keeps only
// its first and last halves.
struct ToolOutput {
    std::uint32_t status = 0; // the exit code; the run succeeded exactly when it is 0
    std::string stdout_bytes;
    std::string stderr_bytes;
    verdict::platform::LeftOut stdout_left_out;
    verdict::platform::LeftOut stderr_left_out;
    std::vector<std::string> stderr_markers; // the contract markers seen anywhere in it

    // The streams decoded for messages, taken out of the output (a long one is large): where
    // bytes were left out, a line says how many.
    std::string take_stdout_text();
    std::string take_stderr_text();
    // Whether standard error held the text anywhere, the bytes left out included.
    bool stderr_holds(std::string_view text) const;
};

// The settings of a tool run, read afresh by each case.
inline constexpr std::string_view child_timeout_setting = "VERDICT_CHILD_TIMEOUT";
inline constexpr std::string_view child_output_limit_setting = "VERDICT_CHILD_OUTPUT_LIMIT";
inline constexpr std::uint64_t default_output_limit = std::uint64_t{64} << 20;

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

    // Starts the tool, feeds its input, drains both outputs and waits for it to exit. The error
    // is the whole text the case fails with: "spawn quill: " and the system's description when
    // it cannot be started; a tool that outlives VERDICT_CHILD_TIMEOUT is ended with all it
    // started and the error says so; a malformed setting is named.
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
