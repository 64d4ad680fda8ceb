/*
 * Passes each report operation to two writers in turn and merges their answers. Ordinarily the
 * second writer is called only once the first has succeeded, so a failed write in the first ends
 * the operation with its error. An interruption is the exception: both writers are called whatever
 * happens, in the opposite order. Questions about what to keep are answered for both writers
 * together.
 */
#include "runner/report/tee_reporter.hpp"

#include "runner/case/memory_reserve.hpp"

namespace verdict {

// The run keeps one set of lists for both writers, so a list is kept if either needs it: answers
// of {false, true} and {true, false} give {true, true}. The braces fill the fields in declaration
// order, successes first.
Reporter::EndOutputs TeeReporter::outputs_at_end(bool show_output) const {
    auto const first = first_->outputs_at_end(show_output);
    auto const second = second_->outputs_at_end(show_output);
    return {first.successes || second.successes, first.failures || second.failures};
}

Result<void> TeeReporter::listing_start() {
    auto first = first_->listing_start();
    return first ? second_->listing_start() : first;
}

Result<void> TeeReporter::case_listed(const CaseDescriptor& descriptor, bool is_benchmark) {
    auto first = first_->case_listed(descriptor, is_benchmark);
    return first ? second_->case_listed(descriptor, is_benchmark) : first;
}

Result<void> TeeReporter::listing_end(const ListingCounts& counts) {
    auto first = first_->listing_end(counts);
    return first ? second_->listing_end(counts) : first;
}

Result<void> TeeReporter::run_start(std::uint64_t count,
                                    std::optional<std::uint64_t> shuffle_seed) {
    auto first = first_->run_start(count, shuffle_seed);
    return first ? second_->run_start(count, shuffle_seed) : first;
}

Result<void> TeeReporter::case_start(const CaseDescriptor& descriptor) {
    auto first = first_->case_start(descriptor);
    return first ? second_->case_start(descriptor) : first;
}

Result<void> TeeReporter::case_timeout(const CaseDescriptor& descriptor) {
    auto first = first_->case_timeout(descriptor);
    return first ? second_->case_timeout(descriptor) : first;
}

Result<void> TeeReporter::case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                                      std::optional<Duration> exec_time,
                                      const CapturedOutput& output, const RunCounters& counters) {
    // Each on its own, so that one that ran out of memory and tries again repeats nothing the
    // other wrote.
    auto first = with_memory_reserve(
        [&] { return first_->case_result(descriptor, outcome, exec_time, output, counters); });
    return first ? with_memory_reserve([&] {
        return second_->case_result(descriptor, outcome, exec_time, output, counters);
    })
                 : first;
}

Result<bool> TeeReporter::run_end(const RunCounters& counters) {
    // The reserve goes around each writer separately here too, so that a retry for the second does
    // not end the first's report twice.
    auto verdict = with_memory_reserve([&] { return first_->run_end(counters); });
    if (!verdict) {
        return verdict;
    }
    // Only the second writer's error counts; its own verdict is dropped, even when it differs from
    // the first's.
    auto second = with_memory_reserve([&] { return second_->run_end(counters); });
    if (!second) {
        return second.error();
    }
    return verdict;
}

Result<void> TeeReporter::cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                                        const std::string& reason) {
    auto first = first_->cases_not_run(cases, reason);
    return first ? second_->cases_not_run(cases, reason) : first;
}

Result<void> TeeReporter::run_interrupted(const std::vector<const CaseDescriptor*>& running,
                                          const std::vector<const CaseDescriptor*>& not_run,
                                          const std::string& cause, const RunCounters& counters) {
    // Each completes its own document, whatever the other could write; the second first, since
    // the first may write where no one reads any more, and a second interruption does not wait.
    auto second = second_->run_interrupted(running, not_run, cause, counters);
    auto first = first_->run_interrupted(running, not_run, cause, counters);
    // By now both have been called. When both fail, the first's error is returned and the second's
    // is lost; when only the second fails, its error is returned.
    return first ? second : first;
}

} // namespace verdict
