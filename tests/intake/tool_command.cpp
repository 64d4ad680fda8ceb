#include "tool_command.hpp"

#include "fixture.hpp"

#include "runner/failure.hpp"
#include "runner/text.hpp"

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

verdict::Result<ToolOutput, std::string> ToolCommand::run() const {
    auto ran = platform::run_child(child_);
    if (!ran) {
        return "spawn quill: " + ran.error().describe();
    }
    auto& output = ran.value();
    return ToolOutput{output.exit_code, std::move(output.out), std::move(output.err)};
}

std::string status_text(std::uint32_t code) {
    return "ExitStatus(ExitStatus(" + std::to_string(code) + "))";
}

verdict::Result<std::filesystem::path, std::string> locate_tool(const ToolSearch& search) {
    std::string const variable = std::string(tool_variable_prefix) + std::string(search.tool_name);
    std::filesystem::path tool;
    if (search.location_variable) {
        tool = *search.location_variable;
    } else {
        std::optional<std::filesystem::path> beside;
        if (search.suite_executable) {
            std::filesystem::path directory = search.suite_executable->parent_path();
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
        pieces.push_back(platform::native_from_utf8(rest.substr(0, space)));
        if (space == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(space + 1);
    }
    platform::NativeString program = std::move(pieces.front());
    pieces.erase(pieces.begin());
    pieces.push_back(tool.native());
    return ToolCommand(std::move(program), std::move(pieces));
}

} // namespace intake
