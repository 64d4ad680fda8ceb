/*
 * Both raise_failure overloads end in raise_payload, which reports on the failing thread and only
 * then throws or aborts, so the report precedes any unwinding.
 */
#include "verdict/failure.hpp"

#include "runner/case/failure_report.hpp"

#include <cstdlib>

namespace verdict {

// Null for a payload of any type but std::string, const char* included.
const std::string* AssertionFailure::message() const noexcept {
    return std::any_cast<std::string>(&payload_);
}

void raise_payload(std::any payload, SourcePosition where) {
    // The report only refers to the payload, so it comes before the move.
    report_failure(FailureReport{payload, where});
#if VERDICT_ABORT
    // Built to end the process at the first failure, without unwinding.
    std::abort();
#endif
    throw AssertionFailure(std::move(payload), where);
}

void raise_failure(std::string message, SourcePosition where) {
    raise_payload(std::any(std::move(message)), where);
}

void raise_failure(const char* message, SourcePosition where) {
    raise_payload(std::any(std::string(message)), where);
}

std::string unexpected_error_text(const IoError& error) {
    return "an error was found where a successful result was required: " + error.describe();
}

} // namespace verdict
