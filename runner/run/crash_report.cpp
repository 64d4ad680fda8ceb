#include "runner/run/crash_report.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/case_context.hpp"
#include "runner/case/running_cases.hpp"
#include "runner/run/execute.hpp"
#include "runner/run/isolated_case.hpp"
#include "runner/util/locks.hpp"

#include <chrono>
#include <vector>

namespace verdict {

namespace {

using namespace std::chrono_literals;

// The end of a process in which a thread may have stopped holding a lock waits for each only
// this long.
constexpr std::chrono::milliseconds lock_patience = 500ms;
// How long it waits for the rest of an isolated case's output once its child was ended.
constexpr std::chrono::milliseconds isolated_patience = 2s;

// What the case printed, with the failures reported on threads of no case while it ran; for a
// case with no context here, what its isolated child printed.
CapturedOutput captured_now(CaseContext* context, std::uint64_t id) {
    if (context == nullptr) {
        return isolated_output_now(id, isolated_patience).value_or(CapturedOutput{});
    }
    CapturedOutput output;
    if (auto const& target = context->capture()) {
        output = target->contents_within(lock_patience)
                     .value_or("note: the case's output could not be taken: its buffer stayed "
                               "locked\n");
    }
    for (auto const& report :
         context->foreign_reports_within(lock_patience).value_or(std::vector<std::string>{})) {
        output += report;
    }
    return output;
}

// The words for how the process ended, by whom it ended.
struct EndTexts {
    std::string by_the_case; // the case whose thread ended it
    std::string by_another;  // every other case still running
    std::string by_no_case;  // each running case, when a thread of no case ended it
    std::string not_run;     // the reason the cases that never started give
};

EndTexts end_texts(const RunEnd& end, const CaseDescriptor* ender) {
    std::string const cause(end.cause);
    if (end.kind == RunEnd::Kind::PastTimeLimit) {
        std::string const which = ender != nullptr ? ender->name + " " : "a case ";
        return {cause, "the run was ended while this case ran: " + which + cause,
                "the run was ended while this case ran: a case " + cause,
                "the run was ended: " + which + cause};
    }
    if (end.kind == RunEnd::Kind::Exited) {
        return {"the case ended the process with " + cause,
                "the process was ended by " + cause + " in another case while this one ran",
                "the process was ended by " + cause + " while the case ran",
                "the process was ended by " + cause +
                    (ender != nullptr ? " in " + ender->name : std::string())};
    }
    return {"the case crashed the process: " + cause,
            "the process crashed in another case while this one ran: " + cause,
            "the process crashed while the case ran: " + cause,
            "the process crashed" + (ender != nullptr ? " in " + ender->name : std::string())};
}

} // namespace

void CrashReport::select(std::vector<std::pair<std::uint64_t, const CaseDescriptor*>> in_order) {
    selected_ = std::move(in_order);
    started_.assign(selected_.size(), false);
}

void CrashReport::started(std::uint64_t id, const CaseDescriptor& descriptor) {
    in_flight[id] = &descriptor;
    if (id < started_.size()) {
        started_[id] = true;
    }
}

void CrashReport::hold_reports() noexcept {
    held_ = lock_within(reporting, std::chrono::seconds(5));
    if (held_) {
        // What the isolated cases' children printed stays, whatever the end does to them.
        keep_isolated_outputs();
        // What had arrived before the end began: what comes later may be the cases' tools
        // ended by it.
        arrived_ = results_->take_sent_within(lock_patience).value_or(std::vector<CompletedCase>{});
    }
}

void CrashReport::report_end(const RunEnd& end) noexcept {
    try {
        if (held_ && !completed_) {
            if (end.kind == RunEnd::Kind::Interrupted) {
                report_interruption(end);
            } else {
                report_crash(end);
            }
        }
    } catch (...) {
        // The process ends as it was to whatever could be reported.
    }
    flush_standard_streams();
}

std::vector<const CaseDescriptor*> CrashReport::never_started() const {
    std::vector<const CaseDescriptor*> cases;
    for (auto const& [id, descriptor] : selected_) {
        if (id >= started_.size() || !started_[id]) {
            cases.push_back(descriptor);
        }
    }
    return cases;
}

void CrashReport::report_interruption(const RunEnd& end) {
    std::vector<const CaseDescriptor*> running;
    for (auto const& [id, descriptor] : in_flight) {
        running.push_back(descriptor);
    }
    (void)run_.interrupted(running, never_started(), std::string(end.cause));
}

void CrashReport::report_crash(const RunEnd& end) {
    std::vector<CompletedCase> reported;
    auto waiting = in_flight;
    // Results that had arrived are what their cases did, whatever came after.
    for (auto& completed : arrived_) {
        auto const found = waiting.find(completed.id);
        if (found != waiting.end()) {
            if (completed.out_of_memory) {
                out_of_memory_failure(completed, *found->second);
            }
            waiting.erase(found);
            reported.push_back(std::move(completed));
        }
    }
    std::map<std::uint64_t, std::shared_ptr<CaseContext>> contexts;
    for (auto& context : running_cases_within(lock_patience)
                             .value_or(std::vector<std::shared_ptr<CaseContext>>{})) {
        contexts[context->id()] = std::move(context);
    }
    auto* const ender = static_cast<CaseContext*>(end.context);
    bool const named = ender != nullptr && waiting.count(ender->id()) != 0;
    EndTexts const texts = end_texts(end, named ? &ender->descriptor() : nullptr);
    if (named) {
        reported.push_back({ender->id(), ender->descriptor(), FailedWithMessage{texts.by_the_case},
                            std::nullopt, captured_now(ender, ender->id())});
    }
    // Every other case still running goes down with the process unfinished: it did not pass,
    // and each report says so, with what it had printed.
    for (auto const& [id, descriptor] : waiting) {
        if (named && id == ender->id()) {
            continue;
        }
        auto const found = contexts.find(id);
        reported.push_back(
            {id, *descriptor, FailedWithMessage{named ? texts.by_another : texts.by_no_case},
             std::nullopt,
             captured_now(found == contexts.end() ? nullptr : found->second.get(), id)});
    }
    for (auto& completed : reported) {
        if (!run_.report(std::move(completed))) {
            return;
        }
    }
    if (!run_.not_run(never_started(), texts.not_run)) {
        return;
    }
    (void)run_.finish();
}

} // namespace verdict
