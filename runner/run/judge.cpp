/*
 * Judges a finished case in two steps: first its ending against the failure the descriptor
 * expects, then its time against the critical time. The outcome starts as Passed and is replaced
 * only where a rule is broken, so an expected failure that did happen stays Passed. The time step
 * comes last and touches only a Passed outcome, so a failure already found keeps its message.
 */
#include "runner/run/judge.hpp"

#include "runner/case/failure_report.hpp"
#include "runner/util/text.hpp"

#include <string>
#include <variant>

namespace verdict {

namespace {

// The pointer form of any_cast gives null on another type instead of throwing, so the types are
// tried in turn. The result points into `payload` or into `converted`, and both must outlive its
// use.
const std::string* payload_as_text(const std::any& payload, std::string& converted) {
    if (auto const* text = std::any_cast<std::string>(&payload)) {
        return text;
    }
    if (auto const* text = std::any_cast<const char*>(&payload)) {
        converted = *text;
        return &converted;
    }
    return nullptr;
}

} // namespace

CaseOutcome judge_outcome(const CaseDescriptor& descriptor, const CaseEnding& ending,
                          const std::optional<TimeOptions>& time_options,
                          std::optional<Duration> exec_time) {
    auto const& expected = descriptor.expected_failure;
    CaseOutcome outcome = Passed{};
    if (expected.kind == ExpectedFailure::Kind::None) {
        if (ending.failed) {
            outcome = Failed{};
        }
    } else if (!ending.failed) {
        // This text and the two below, their leading spaces included, are part of the format.
        std::string message = "test did not panic as expected";
        // With a source path the message ends like " at a.cpp:12:5"; without one it stays bare.
        if (!descriptor.source_path.empty()) {
            message += " at " + descriptor.source_path + ":" +
                       std::to_string(descriptor.start_line) + ":" +
                       std::to_string(descriptor.start_col);
        }
        outcome = FailedWithMessage{std::move(message)};
    } else if (expected.kind == ExpectedFailure::Kind::WithMessage) {
        std::string converted;
        if (std::string const* text = payload_as_text(ending.payload, converted)) {
            // A case-sensitive search anywhere in the text: "out of range" accepts "index 7 out of
            // range", and an empty expected message accepts every text.
            if (text->find(expected.expected_message) == std::string::npos) {
                outcome = FailedWithMessage{"panic did not contain expected string\n"
                                            "      panic message: " +
                                            quoted_form(*text) + "\n expected substring: " +
                                            quoted_form(expected.expected_message)};
            }
        } else {
            outcome = FailedWithMessage{
                "expected panic with string value,\n"
                " found non-string value: `" +
                payload_type_name(ending.payload) +
                "`\n     expected substring: " + quoted_form(expected.expected_message)};
        }
    }
    apply_critical_time(outcome, descriptor, time_options, exec_time);
    return outcome;
}

void apply_critical_time(CaseOutcome& outcome, const CaseDescriptor& descriptor,
                         const std::optional<TimeOptions>& time_options,
                         std::optional<Duration> exec_time) {
    // Without time options or a measured time there is nothing to compare, and the outcome stands.
    if (std::holds_alternative<Passed>(outcome) && time_options && exec_time &&
        time_options->fail_on_excess &&
        reaches(*exec_time, critical_time(*time_options, descriptor))) {
        outcome = TimeLimitExceeded{};
    }
}

} // namespace verdict
