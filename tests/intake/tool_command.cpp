/*
 * Builds, runs and reports on one child process per case. locate_tool finds the executable and
 * tool_command_for turns its path into a ToolCommand, whose setters fill a ChildCommand. run()
 * adds the limits read from the environment, hands a copy to the platform layer and repackages the
 * outcome as a ToolOutput. Failures to locate, configure, start or finish in time come back as
 * finished message text, while an exit code of any value is an ordinary result for the caller to
 * judge.
 */
#include "tool_command.hpp"

#include "fixture.hpp"

#include "runner/fixture/tool_fixture.hpp"
#include "verdict/failure.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace intake {

namespace platform = verdict::platform;

ToolCommand::ToolCommand(platform::NativeString program,
                         std::vector<platform::NativeString> leading_arguments) {
    child_.program = std::move(program);
    child_.arguments = std::move(leading_arguments);
}

ToolCommand& ToolCommand::append(std::initializer_list<std::string_view> arguments) {
    for (std::string_view const argument : arguments) {
        child_.arguments.push_back(platform::native_from_utf8(argument));
    }
    return *this;
}

// Takes the path in its native form, so no conversion can alter it, and as a single argument even
// when it contains spaces.
ToolCommand& ToolCommand::append(const std::filesystem::path& argument) {
    child_.arguments.push_back(argument.native());
    return *this;
}

ToolCommand& ToolCommand::set_env(std::string_view name, const std::filesystem::path& value) {
    child_.environment.emplace_back(platform::native_from_utf8(name), value.native());
    return *this;
}

ToolCommand& ToolCommand::set_stdin(std::string bytes) {
    child_.input = std::move(bytes);
    return *this;
}

namespace {

// The stream as text, with a line in place of the bytes the output limit left out. The bytes are
// decoded where they lie when they can be: a stream may be as long as the output limit.
std::string stream_text(std::string&& bytes, const platform::LeftOut& left_out,
                        std::string_view stream) {
    if (left_out.count == 0) {
        return verdict::lossy_utf8_owned(std::move(bytes));
    }
    // The kept bytes are the two ends joined, and this offset is where the gap lies between them.
    // With 25 bytes written, 10 kept and the gap at 5, the count is 15, so the note reads "bytes 5
    // to 19 of 25"; positions count from zero and the last one is inclusive.
    auto const at = static_cast<std::size_t>(left_out.at);
    std::uint64_t const total = bytes.size() + left_out.count;
    std::string const note =
        "\n[... " + std::to_string(left_out.count) + " bytes of " + std::string(stream) +
        " left out here: bytes " + std::to_string(left_out.at) + " to " +
        std::to_string(left_out.at + left_out.count - 1) + " of " + std::to_string(total) +
        ", over the " + std::string(child_output_limit_setting) + " of " +
        std::to_string(bytes.size()) + " ...]\n";
    std::string text;
    text.reserve(bytes.size() + note.size());
    // Each end is decoded separately, so that bytes on either side of the gap cannot combine into
    // a character the tool never wrote.
    text += verdict::lossy_utf8(std::string_view(bytes).substr(0, at));
    text += note;
    text += verdict::lossy_utf8(std::string_view(bytes).substr(at));
    // Swapping with an empty string releases the caller's buffer now; clear() could keep its
    // capacity allocated.
    std::string().swap(bytes);
    return text;
}

} // namespace

// Call this at most once per result: the bytes are moved out, but stdout_left_out keeps its values
// and would no longer match them.
std::string ToolOutput::take_stdout_text() {
    return stream_text(std::move(stdout_bytes), stdout_left_out, "standard output");
}

std::string ToolOutput::take_stderr_text() {
    return stream_text(std::move(stderr_bytes), stderr_left_out, "standard error");
}

// Contract markers are answered from stderr_markers alone, which run() filled, so those answers
// stay right after take_stderr_text() has taken the bytes. Other text is searched for in
// stderr_bytes and must be asked about before that.
bool ToolOutput::stderr_holds(std::string_view text) const {
    if (std::find(stderr_markers.begin(), stderr_markers.end(), text) != stderr_markers.end()) {
        return true;
    }
    // Text that is no marker is looked for in what was kept: all of it, unless it was too long.
    bool const watched = std::find(std::begin(contract_markers), std::end(contract_markers),
                                   text) != std::end(contract_markers);
    // A contract marker missing from the list is a final no. Searching the kept bytes as well
    // could find one formed across the gap, such as "NEW-ALARM-" at the end of the first half and
    // "INVALID" at the start of the second.
    return !watched && stderr_bytes.find(text) != std::string::npos;
}

verdict::Result<ToolOutput, std::string> ToolCommand::run() const {
    // Working on a copy keeps run() const: limits and watched markers set here don't stay in the
    // prepared command.
    platform::ChildCommand child = child_;
    auto const timeout = platform::env_text(child_timeout_setting);
    if (timeout.is_set()) {
        child.time_limit = verdict::parse_seconds(timeout.value);
        if (!child.time_limit) {
            return std::string(child_timeout_setting) + " is `" + timeout.value +
                   "`, should be a positive number of seconds, such as 30 or 2.5";
        }
    }
    child.output_limit = default_output_limit;
    if (auto const limit = platform::env_text(child_output_limit_setting); limit.is_set()) {
        auto const parsed = verdict::parse_unsigned_decimal(limit.value);
        // Zero is refused along with text that doesn't parse, so the limit passed on is at least
        // one byte.
        if (!parsed || parsed.value() == 0) {
            return std::string(child_output_limit_setting) + " is `" + limit.value +
                   "`, should be a positive number of bytes";
        }
        child.output_limit = parsed.value();
    }
    child.watched_in_err.assign(std::begin(contract_markers), std::end(contract_markers));

    auto ran = platform::run_child(child);
    if (!ran) {
        return "spawn quill: " + ran.error().describe();
    }
    auto& output = ran.value();
    ToolOutput result{output.exit_code,    std::move(output.out), std::move(output.err),
                      output.out_left_out, output.err_left_out,   {}};
    // err_found is read by the index of watched_in_err, so both must keep the same order and
    // length.
    for (std::size_t i = 0; i < child.watched_in_err.size(); ++i) {
        if (output.err_found[i]) {
            result.stderr_markers.push_back(child.watched_in_err[i]);
        }
    }
    // Checked only after the result is assembled, because the message includes whatever the tool
    // had written before it was ended.
    if (output.timed_out) {
        return "quill did not finish within the " + std::string(child_timeout_setting) + " of " +
               timeout.value + " s and was ended with every process it started; status=" +
               status_text(result.status) + " stdout=" + result.take_stdout_text() +
               " stderr=" + result.take_stderr_text();
    }
    return result;
}

std::string status_text(std::uint32_t code) {
    return "ExitStatus(ExitStatus(" + std::to_string(code) + "))";
}

// A present location variable wins outright, with no fallback if its path is bad. Otherwise the
// tool is sought next to the suite's executable, and failing that the error lists the tool names
// the environment does offer.
verdict::Result<std::filesystem::path, std::string> locate_tool(const ToolSearch& search) {
    std::string const variable = std::string(tool_variable_prefix) + std::string(search.tool_name);
    std::filesystem::path tool;
    if (search.location_variable) {
        tool = *search.location_variable;
    } else {
        std::optional<std::filesystem::path> beside;
        if (search.suite_executable) {
            std::filesystem::path directory = search.suite_executable->parent_path();
            // A suite at out/deps/suite looks for the tool in out, one level above its own
            // directory.
            if (directory.filename() == "deps") {
                directory = directory.parent_path();
            }
            beside = directory /
                     (std::string(search.tool_name) + std::string(platform::executable_suffix));
        }
        std::error_code ignored;
        if (beside && std::filesystem::exists(*beside, ignored)) {
            tool = std::move(*beside);
        } else {
            std::string message = "`" + variable + "` is unset\nhelp: ";
            std::vector<std::string> available;
            // Only names with the prefix count, and the prefix is cut off: VERDICT_TOOL_quill is
            // listed as "quill".
            for (auto const& name : search.environment_names) {
                if (name.size() >= tool_variable_prefix.size() &&
                    name.compare(0, tool_variable_prefix.size(), tool_variable_prefix) == 0) {
                    available.push_back(name.substr(tool_variable_prefix.size()));
                }
            }
            if (available.empty()) {
                message += "if this is running within a unit test, move it to an integration "
                           "test to gain access to `" +
                           variable + "`";
            } else {
                message += "available binary names are ";
                for (std::size_t i = 0; i < available.size(); ++i) {
                    message += (i == 0 ? "\"" : ", \"") + available[i] + "\"";
                }
            }
            return message;
        }
    }
    std::error_code ignored;
    if (tool.is_relative()) {
        // Made absolute once, so that the file checked is the file started: a bare name is
        // never looked up on PATH.
        if (auto absolute = std::filesystem::absolute(tool, ignored); !ignored) {
            tool = std::move(absolute);
        }
    }
    // Directories and paths that cannot be examined fail here too, and are reported as not found
    // like a missing file.
    if (!std::filesystem::is_regular_file(tool, ignored)) {
        return verdict::unexpected_error_text(
            verdict::custom_error(verdict::IoErrorKind::NotFound,
                                  verdict::quoted_form(platform::utf8_from_native(tool.native()))));
    }
    return tool;
}

verdict::Result<std::filesystem::path, std::string> locate_tool(std::string_view tool_name) {
    std::string const variable = std::string(tool_variable_prefix) + std::string(tool_name);
    return locate_tool(ToolSearch{tool_name, platform::env_native(variable), platform::env_names(),
                                  platform::current_executable()});
}

std::string runner_wrapper_variable(std::string_view target_triple) {
    std::string name = "VERDICT_TARGET_";
    for (char const c : target_triple) {
        // The cast to unsigned char is required, since toupper is undefined for negative values
        // other than EOF. For example, x86_64-pc-windows-msvc gives
        // VERDICT_TARGET_X86_64_PC_WINDOWS_MSVC_RUNNER.
        name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name + "_RUNNER";
}

ToolCommand tool_command_for(const std::filesystem::path& tool, const platform::EnvText& wrapper) {
    if (!wrapper.is_set()) {
        return ToolCommand(tool.native(), {});
    }
    std::vector<platform::NativeString> pieces;
    std::string_view rest = wrapper.value;
    for (;;) {
        std::size_t const space = rest.find(' ');
        // The piece is stored before the loop tests for the end, so there is always a first one to
        // use as the program. "wrap  -q", with two spaces, gives "wrap", "" and "-q".
        pieces.push_back(platform::native_from_utf8(rest.substr(0, space)));
        if (space == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(space + 1);
    }
    platform::NativeString program = std::move(pieces.front());
    pieces.erase(pieces.begin());
    // The tool's path follows the wrapper's own arguments, so whatever is appended to the command
    // later lands after it, as the tool's arguments.
    pieces.push_back(tool.native());
    return ToolCommand(std::move(program), std::move(pieces));
}

} // namespace intake
