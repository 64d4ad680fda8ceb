#pragma once

// An isolated case: the suite's executable started again to run that one case in a child process,
// so that a crash, an exit or a hang ends the child and fails that case only. The child is told
// what to run by an internal setting, and answers on a channel of its own: its standard output,
// which it shares with its standard error so that what the case printed keeps its order, is the
// case's alone. The answer counts once the child's process has ended well.

#include "runner/platform/child_process.hpp"
#include "runner/report/outcome.hpp"
#include "runner/run/execution_plan.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace verdict {

// What a child is asked to run: the case of that name, up to its death check number
// `death_check` (counted from 1) when that is not 0. `channel` is the number of the channel it
// answers on, which run_request fills in.
struct ChildRequest {
    std::string channel;
    std::uint64_t death_check = 0;
    std::string case_name;
};

// The setting's value for a request, and the request a value holds.
std::string request_text(const ChildRequest& request);
std::optional<ChildRequest> parse_request(std::string_view text);

// A child's answer: how the case ended (or that a death check's statement came back), and its
// time.
struct ChildAnswer {
    bool statement_returned = false;
    CaseOutcome outcome;
    std::optional<Duration> exec_time;
    // For a case that skipped itself (Ignored): its reason, when it gave one.
    std::optional<std::string> skip_reason;
    bool statement_threw = false; // the statement came back by an exception
};
// What the child says on its channel: as the case begins, and its answer.
std::string started_text();
std::string answer_text(const ChildAnswer& answer);
// The answer among what came on the channel, if it is there whole.
std::optional<ChildAnswer> read_answer(std::string_view channel);

// Runs this executable as the request's child, in a temporary directory of its own that is
// removed after it (or, when the process ends first, with what it holds), to its end or its time
// limit, which counts from the case's beginning. With `out_to`, standard output goes there as it
// arrives.
Result<platform::ChildOutput> run_request(ChildRequest request, bool err_into_out,
                                          std::optional<Duration> time_limit,
                                          std::function<void(std::string_view)> out_to = {});

// Runs the case in a child of its own, to its end or its time limit.
CompletedCase run_isolated_case(const ExecutionPlan& plan, const ScheduledCase& scheduled);

// For the end of a process that crashes while isolated cases run: from now on what their children
// have printed stays for the crash report, which takes a case's with isolated_output_now, all of
// it once the child has been ended and its output has come, or what came within `patience`.
// Nothing for a case that runs in no child now.
void keep_isolated_outputs() noexcept;
std::optional<CapturedOutput> isolated_output_now(std::uint64_t id,
                                                  std::chrono::milliseconds patience);

} // namespace verdict
