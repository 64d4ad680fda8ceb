// The command line: any argument list (the input split at NUL bytes, the program's name first)
// ends in options, the help, a command-line error or an output error. With the settings removed a
// fatal stop cannot be right, since only a setting can call for one.

#include "runner/front/options.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/for_tests.hpp"
#include "support.hpp"

namespace {

void remove_settings() {
    for (std::string const& name : verdict::platform::env_names()) {
        if (name.starts_with("VERDICT_") || name.starts_with("TEST_") ||
            name == verdict::setting_name(verdict::Setting::XmlOutputFile)) {
            verdict::platform::unset_env_var(name);
        }
    }
}

std::vector<std::string> arguments_of(std::string_view input) {
    std::vector<std::string> arguments;
    if (input.empty()) {
        return arguments; // not even a program name
    }
    for (std::size_t start = 0;;) {
        std::size_t const end = input.find('\0', start);
        arguments.emplace_back(input.substr(start, end - start));
        if (end == std::string_view::npos) {
            return arguments;
        }
        start = end + 1;
    }
}

verdict::ParsedOptions parsed(const std::vector<std::string>& arguments) {
    try {
        return verdict::parse_runner_options(arguments, verdict::Settings::read());
    } catch (const verdict::AssertionFailure& failure) {
        std::fprintf(stderr, "fatal stop with no setting present: %s\n",
                     failure.message() ? failure.message()->c_str() : "(no text)");
        FUZZ_CHECK(false);
    }
    return verdict::HelpShown{};
}

bool same(const verdict::ParsedOptions& a, const verdict::ParsedOptions& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (auto const* options = std::get_if<verdict::RunnerOptions>(&a)) {
        return *options == std::get<verdict::RunnerOptions>(b);
    }
    if (auto const* error = std::get_if<verdict::CommandLineError>(&a)) {
        return error->message == std::get<verdict::CommandLineError>(b).message;
    }
    if (auto const* error = std::get_if<verdict::IoError>(&a)) {
        auto const& other = std::get<verdict::IoError>(b);
        return error->kind == other.kind && error->message == other.message;
    }
    return true;
}

void check_options(const verdict::ParsedOptions& result, bool unstable_allowed) {
    if (auto const* error = std::get_if<verdict::CommandLineError>(&result)) {
        FUZZ_CHECK(!error->message.empty());
        return;
    }
    auto const* options = std::get_if<verdict::RunnerOptions>(&result);
    if (options == nullptr) {
        return; // the help, or an output error writing it or the log-file warning
    }
    FUZZ_CHECK(options->test_threads != std::uint64_t{0});
    FUZZ_CHECK(options->run_tests || options->run_benchmarks);
    FUZZ_CHECK(!options->shard); // only the sharding settings give one
    if (!unstable_allowed) {
        FUZZ_CHECK(options->format != verdict::ReportFormat::Json);
        FUZZ_CHECK(options->format != verdict::ReportFormat::Junit);
        FUZZ_CHECK(!options->shuffle && !options->shuffle_seed && !options->time_options);
        FUZZ_CHECK(!options->fail_fast && !options->force_run_in_process);
        FUZZ_CHECK(!options->exclude_should_panic);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool const settings_removed = (remove_settings(), true);
    (void)settings_removed;

    std::vector<std::string> const arguments = arguments_of(fuzz::bytes_of(data, size));
    verdict::ParsedOptions const stable = parsed(arguments);
    check_options(stable, false);

    // The same list again with the unstable options enabled: that switch only says whether
    // `-Z unstable-options` is accepted and cannot cause a fatal stop, and without any "Z" in
    // the arguments it must change nothing.
    verdict::platform::set_env_var(verdict::setting_name(verdict::Setting::Unstable), {});
    verdict::ParsedOptions const unstable = parsed(arguments);
    verdict::platform::unset_env_var(verdict::setting_name(verdict::Setting::Unstable));
    check_options(unstable, true);
    bool mentions_z = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        mentions_z = mentions_z || arguments[i].find('Z') != std::string::npos;
    }
    if (!mentions_z) {
        FUZZ_CHECK(same(stable, unstable));
    }
    return 0;
}
