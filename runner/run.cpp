#include "run.hpp"

#include "failure.hpp"
#include "options.hpp"
#include "platform/platform.hpp"
#include "selection.hpp"
#include "text.hpp"

#include <variant>

namespace verdict {

namespace {

constexpr int failure_status = 101;

int io_failure(const IoError& error) {
    (void)platform::write_all(platform::StdStream::Err,
                              "error: io error when listing tests: " + error.describe() + "\n");
    return failure_status;
}

} // namespace

int runner_main(const std::vector<std::string>& arguments, const std::vector<Case>& cases) {
    auto parsed = parse_runner_options(arguments);
    if (std::holds_alternative<HelpShown>(parsed)) {
        return 0;
    }
    if (auto const* error = std::get_if<CommandLineError>(&parsed)) {
        (void)platform::write_all(platform::StdStream::Err, "error: " + error->message + "\n");
        return failure_status;
    }
    if (auto const* error = std::get_if<IoError>(&parsed)) {
        return io_failure(*error);
    }
    auto const& options = std::get<RunnerOptions>(parsed);
    if (options.list) {
        auto const listed = list_cases(options, cases);
        return listed ? 0 : io_failure(listed.error());
    }
    (void)platform::write_all(platform::StdStream::Err,
                              "error: this build of the runner can only list cases\n");
    return failure_status;
}

int suite_entry(int argc, char** argv, const std::vector<Case>& table) {
    set_current_thread_name("main");
    platform::name_current_thread("main");
    try {
        std::vector<std::string> arguments;
        auto const native = platform::command_line(argc, argv);
        for (std::size_t i = 0; i < native.size(); ++i) {
            if (!platform::native_is_text(native[i])) {
                raise_failure("command-line argument " + std::to_string(i) +
                                  " is not valid text: " +
                                  verdict::quoted(platform::utf8_from_native(native[i])),
                              SourceHere::current());
            }
            arguments.push_back(platform::utf8_from_native(native[i]));
        }
        std::vector<Case> cases = table;
        return runner_main(arguments, cases);
    } catch (const AssertionFailure&) {
        // Reported where it was raised.
        return failure_status;
    }
}

} // namespace verdict
