// The process entry: from the process's arguments to its exit status, with the files a build
// engine asks for (the sharding status file, the premature-exit file, the record of the run).
#include "runner/run/entry.hpp"

#include "runner/authoring/case_tags.hpp"
#include "runner/authoring/suite_table.hpp"
#include "runner/case/capture.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/case/fatal_stop.hpp"
#include "runner/case/process_end.hpp"
#include "runner/front/selection.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/threads.hpp"
#include "runner/report/console_report.hpp"
#include "runner/report/junit_report.hpp"
#include "runner/report/report_file.hpp"
#include "runner/report/tee_reporter.hpp"
#include "runner/run/choose_reporter.hpp"
#include "runner/run/isolated_child.hpp"
#include "runner/run/listing.hpp"
#include "runner/run/run.hpp"
#include "runner/util/text.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <variant>

namespace verdict {

namespace {

constexpr int failure_status = 101;

int io_failure(const IoError& error) {
    flush_standard_streams();
    // "listing" also for a run: the words are part of the format.
    (void)platform::write_all(platform::StdStream::Err,
                              "error: io error when listing tests: " + error.describe() + "\n");
    return failure_status;
}

// The width benchmark names are padded to: the longest benchmark name of the whole table (a later
// case wins a tie, ordinary cases count as 0).
std::size_t max_name_width(const std::vector<Case>& cases) {
    std::size_t widest = 0;
    std::size_t widest_count = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::size_t const count = cases[i].is_benchmark() ? cases[i].descriptor.name.size() : 0;
        if (count >= widest_count) {
            widest_count = count;
            widest = i;
        }
    }
    return cases.empty() ? 0 : cases[widest].descriptor.name.size();
}

// The run's reporter with the build engine's record of the run beside it, when the settings ask
// for one: a JUnit document named after the suite's executable.
Result<std::unique_ptr<Reporter>> with_build_record(std::unique_ptr<Reporter> reporter,
                                                    const Settings& settings) {
    auto const xml_file = settings.path(Setting::XmlOutputFile);
    if (!xml_file) {
        return reporter;
    }
    // A build engine names a file in a directory of its own, which need not exist yet.
    if (auto const directory = xml_file->parent_path(); !directory.empty()) {
        if (auto made = platform::ensure_directories(directory); !made) {
            return platform::with_path(std::move(made).error(), directory);
        }
    }
    auto created = ReportFile::create(*xml_file);
    if (!created) {
        return std::move(created).error();
    }
    auto file = std::make_shared<ReportFile>(std::move(created).value());
    auto const executable = platform::current_executable();
    std::string suite_name =
        executable ? platform::utf8_from_native(executable->stem().native()) : std::string("suite");
    return std::unique_ptr<Reporter>(std::make_unique<TeeReporter>(
        std::move(reporter), std::make_unique<JunitRecordReporter>(
                                 [file](std::string_view text) { return file->write(text); },
                                 std::move(suite_name), platform::host_name())));
}

// The process's arguments as texts; one that is not valid text is a fatal stop.
std::vector<std::string> arguments_as_text(int argc, char** argv) {
    std::vector<std::string> arguments;
    auto const native = platform::command_line(argc, argv);
    for (std::size_t i = 0; i < native.size(); ++i) {
        if (!platform::native_is_text(native[i])) {
            fatal_stop("command-line argument " + std::to_string(i) + " is not valid text: " +
                           verdict::quoted_form(platform::utf8_from_native(native[i])),
                       SourceHere::current());
        }
        arguments.push_back(platform::utf8_from_native(native[i]));
    }
    return arguments;
}

// An isolated case's child: none of the build engine's files, which are the parent's.
int child_entry(std::vector<Case>& table, const Settings& settings) {
    // Outside the block: threads the case leaves running still use it until the process ends.
    static std::vector<Case> cases;
    try {
        cases = suite_table(std::move(table));
        return serve_as_child(cases, settings);
    } catch (const AssertionFailure&) {
        return failure_status;
    }
}

} // namespace

Result<bool> run_cases(const RunnerOptions& options, const std::vector<Case>& cases,
                       const Settings& settings) {
    std::uint64_t const worker_count =
        options.test_threads ? *options.test_threads : default_worker_count(settings);
    auto reporter = with_build_record(
        choose_reporter(options, RunLayout{colour_wanted(options, settings), max_name_width(cases),
                                           worker_count > 1}),
        settings);
    if (!reporter) {
        return std::move(reporter).error();
    }
    return run_with_reporter(options, cases, *reporter.value(), worker_count, RunSettings{});
}

int runner_main(const std::vector<std::string>& arguments, const std::vector<Case>& cases,
                const Settings& settings) {
    auto parsed = parse_runner_options(arguments, settings);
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
    if (auto const status_file = settings.path(Setting::ShardStatusFile)) {
        // Tells the build system that this runner honours the sharding settings.
        if (auto const touched = touch_file(*status_file); !touched) {
            return io_failure(platform::with_path(touched.error(), *status_file));
        }
    }
    if (options.list) {
        auto listed = list_cases(options, cases);
        if (listed) {
            listed = write_listed_tags(options, cases, settings);
        }
        return listed ? 0 : io_failure(listed.error());
    }
    auto const verdict = run_cases(options, cases, settings);
    if (!verdict) {
        return io_failure(verdict.error());
    }
    return verdict.value() ? 0 : failure_status;
}

namespace {

// The steps every process entry takes around its work once it is the parent: the premature-exit
// file while `body` runs, a fatal stop ending it with status 101, and the cases an early stop left
// running ended with the process.
int guarded_entry(const Settings& settings, const std::function<int()>& body) {
    std::optional<std::filesystem::path> premature_exit_file =
        settings.path(Setting::PrematureExitFile);
    if (premature_exit_file) {
        // Made before anything else, so that any end but a normal one leaves it.
        auto const made = platform::make_marker_file(*premature_exit_file);
        if (!made) {
            return io_failure(platform::with_path(made.error(), *premature_exit_file));
        }
        if (!made.value()) {
            // A build engine names a file of its own; whatever else is there is not the suite's
            // to empty or remove.
            (void)platform::write_all(
                platform::StdStream::Err,
                "warning: " + std::string(setting_name(Setting::PrematureExitFile)) + " names " +
                    verdict::quoted_form(
                        platform::utf8_from_native(premature_exit_file->native())) +
                    ", which is not a regular file: it is left alone\n");
            premature_exit_file.reset();
        }
    }
    int status = failure_status;
    try {
        status = body();
    } catch (const AssertionFailure&) {
        // A fatal stop, reported where it was raised.
        status = failure_status;
    }
    if (premature_exit_file) {
        // The process ends as it should, failed cases and fatal stops included: the build system
        // need not think it crashed.
        platform::remove_marker_file(*premature_exit_file);
    }
    if (workers_left_running()) {
        // Cases an early stop left running go with their tools and homes, and must not see the
        // process tear itself down.
        release_running_cases();
        flush_standard_streams();
        std::_Exit(status);
    }
    return status;
}

// What every process entry does first.
const Settings& enter_process() {
    Settings const& settings = process_settings();
    set_current_thread_name("main");
    platform::name_current_thread("main");
    watch_for_process_end();
    return settings;
}

} // namespace

int suite_entry(int argc, char** argv, std::vector<Case> table) {
    Settings const& settings = enter_process();
    if (started_as_child(settings)) {
        return child_entry(table, settings);
    }
    // Outside the body: cases an early stop leaves running still use it until the process ends.
    std::vector<Case> cases;
    return guarded_entry(settings, [&] {
        std::vector<std::string> const arguments = arguments_as_text(argc, argv);
        cases = suite_table(std::move(table));
        return runner_main(arguments, cases, settings);
    });
}

Result<void> touch_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(),
                                         error);
        return error ? Result<void>(custom_error(IoErrorKind::Other, error.message()))
                     : Result<void>();
    }
    return platform::write_file(path, "");
}

int hosted_entry(const std::function<int(const Settings&)>& body) {
    Settings const& settings = enter_process();
    return guarded_entry(settings, [&] { return body(settings); });
}

} // namespace verdict
