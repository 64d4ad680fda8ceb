#include "runner/run/isolated_child.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/case/process_end.hpp"
#include "runner/case/running_cases.hpp"
#include "runner/platform/child_process.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/threads.hpp"
#include "runner/run/death_check.hpp"
#include "runner/run/execute.hpp"
#include "runner/run/isolated_case.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace verdict {

namespace {

constexpr int failure_status = 101;

int refuse(const std::string& why) {
    (void)platform::write_all(platform::StdStream::Err, "error: " + why + "\n");
    return failure_status;
}

// Failures on threads of no case go to the case while it runs. Kept to the process's end, so that
// one that comes after the case (a thread_local's destructor as the case's thread ends, a thread
// the case left) is counted too, and fails the process's end.
RunningCasesScope* running_cases = nullptr;

void fail_the_end_after_a_late_failure() {
    if (running_cases != nullptr && running_cases->unclaimed() > 0) {
        flush_standard_streams();
        (void)platform::write_all(platform::StdStream::Err,
                                  "error: a check failed on a thread that belongs to no case after "
                                  "the case ended\n");
        std::_Exit(failure_status);
    }
}

// The case run as the run would run it, on a thread named after it; nothing when the thread
// ended without finishing it.
std::optional<CompletedCase> run_on_a_thread(const ExecutionPlan& plan,
                                             const ScheduledCase& scheduled) {
    std::optional<CompletedCase> completed;
    std::string const& name = scheduled.descriptor().name;
    auto body = [&] {
        set_current_thread_name(name);
        completed = run_case_here(plan, scheduled, nullptr);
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
    auto const channel = platform::take_inherited_channel(request->channel);
    if (!channel) {
        return refuse("the runner's channel is not there: " + channel.error().describe());
    }
    // The parent ends what the case starts with this process, wherever it went.
    platform::join_parents_tree();
    // Before the case runs: what it leaves for the process's end comes before this.
    running_cases = new RunningCasesScope;
    std::atexit(fail_the_end_after_a_late_failure);
    // Unbuffered: both streams share one pipe, and so keep the order they were written in.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Standard error too: a C runtime may buffer it on a pipe, and lose it at an abort().
    std::setvbuf(stderr, nullptr, _IONBF, 0);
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
        serve_death_check(request->death_check, channel.value());
    }
    (void)platform::write_to_handle(channel.value(), started_text());
    auto const completed = run_on_a_thread(plan, scheduled);
    flush_standard_streams();
    if (!completed) {
        // No answer: the parent tells of the end it sees.
        return refuse("the case's thread ended before the case did");
    }
    auto const answered = platform::write_to_handle(
        channel.value(), answer_text({false, completed->outcome, completed->exec_time,
                                      completed->descriptor.ignore_message}));
    if (!answered) {
        return refuse("the case's answer could not be sent: " + answered.error().describe());
    }
    return 0;
}

} // namespace verdict
