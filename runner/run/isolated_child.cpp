#include "runner/run/isolated_child.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/case/process_end.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/threads.hpp"
#include "runner/run/death_check.hpp"
#include "runner/run/execute.hpp"
#include "runner/run/isolated_case.hpp"

#include <cstdio>
#include <iostream>
#include <optional>

namespace verdict {

namespace {

constexpr int failure_status = 101;

int refuse(const std::string& why) {
    (void)platform::write_all(platform::StdStream::Err, "error: " + why + "\n");
    return failure_status;
}

// The case run as the run would run it, on a thread named after it; nothing when the thread
// ended without finishing it.
std::optional<CompletedCase> run_on_a_thread(const ExecutionPlan& plan,
                                             const ScheduledCase& scheduled) {
    std::optional<CompletedCase> completed;
    std::string const& name = scheduled.descriptor().name;
    auto body = [&] {
        set_current_thread_name(name);
        completed = run_case_here(plan, scheduled);
    };
    auto thread = platform::Thread::start(body, worker_stack_size(), name);
    if (thread) {
        thread.value().join();
    } else {
        body();
    }
    return completed;
}

} // namespace

bool started_as_child(const Settings& settings) {
    return settings.text(Setting::IsolatedRun).is_set();
}

int serve_as_child(const std::vector<Case>& cases, const Settings& settings) {
    crashes_end_one_case();
    std::string const name(setting_name(Setting::IsolatedRun));
    // What the case starts must not take itself for a child too.
    platform::unset_env_var(name);
    auto const request = parse_request(settings.text(Setting::IsolatedRun).value);
    if (!request) {
        return refuse(name + " is the runner's own, set for the children it starts; this value "
                             "is not one it gives");
    }
    const Case* found = nullptr;
    for (auto const& each : cases) {
        if (each.descriptor.name == request->case_name) {
            found = &each;
        }
    }
    if (found == nullptr) {
        return refuse("no case is named " + request->case_name + " to run in a child");
    }
    // Unbuffered: both streams share one pipe, and so keep the order they were written in.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::cout << std::unitbuf;
    // The parent keeps the time limit, and runs the case whatever its ignore mark.
    auto descriptor = std::make_unique<CaseDescriptor>(found->descriptor);
    descriptor->time_limit.reset();
    descriptor->ignore = false;
    ScheduledCase const scheduled{0, found, std::move(descriptor)};
    ExecutionPlan plan;
    plan.no_capture = true;
    plan.time_options = TimeOptions{};
    plan.keep_failure_reports = true;
    plan.keep_passing_output = false;
    if (request->death_check != 0) {
        serve_death_check(request->death_check, request->token);
    }
    say_started(request->token);
    auto const completed = run_on_a_thread(plan, scheduled);
    flush_standard_streams();
    if (!completed) {
        // No answer: the parent tells of the end it sees.
        return refuse("the case's thread ended before the case did");
    }
    (void)platform::write_all(
        platform::StdStream::Out,
        answer_text(request->token, {false, completed->outcome, completed->exec_time,
                                     completed->descriptor.ignore_message}));
    return 0;
}

} // namespace verdict
