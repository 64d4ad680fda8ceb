#pragma once

#include "io_error.hpp"
#include "result.hpp"
#include "source_position.hpp"

#include <any>
#include <functional>
#include <string>
#include <utility>

namespace verdict {

// What a failed check throws. The runner catches it at the case boundary; it is not a
// std::exception, so a case's own `catch (const std::exception&)` does not swallow it.
class AssertionFailure {
public:
    AssertionFailure(std::any payload, SourcePosition where)
        : payload_(std::move(payload)), where_(where) {}

    const std::any& payload() const noexcept { return payload_; }
    SourcePosition where() const noexcept { return where_; }
    // The payload when it is text, else null.
    const std::string* message() const noexcept { return std::any_cast<std::string>(&payload_); }

private:
    std::any payload_;
    SourcePosition where_;
};

// Everything a failure report is made of.
struct FailureReport {
    const std::any& payload;
    SourcePosition where;
};

// The process-wide failure reporter. It is called on the failing thread before the failure is
// thrown; the default writes the report form to that thread's standard error. set_failure_hook
// returns the previous hook, so a replacement can wrap it.
using FailureHook = std::function<void(const FailureReport&)>;
FailureHook set_failure_hook(FailureHook hook);
void report_failure(const FailureReport& report);

// The payload of a failure that carried no text and is not a C++ object the runner can hold:
// an exception of another type escaping a case, named by its type.
struct NonTextPayload {
    std::string type_name;
};

// The readable name of a payload's type.
std::string payload_type_name(const std::any& payload);
// The readable name of the exception being handled, inside a catch block.
std::string current_exception_type_name();

// The default report: a line feed, "thread 'NAME' (ID) panicked at FILE:LINE:COLUMN:", the
// message, and once per process the note on how to get a backtrace.
void write_default_report(const FailureReport& report);
std::string payload_text(const std::any& payload);

// Set to 1 or "full", it puts a backtrace in every failure report in place of the note.
inline constexpr std::string_view backtrace_setting = "VERDICT_BACKTRACE";

// The name failure reports give the calling thread: "<unnamed>" until one is set.
void set_current_thread_name(std::string name);
std::string current_thread_name();

// Whether this build ends the process at a failure instead of throwing it.
bool failures_end_process() noexcept;

[[noreturn]] void raise_payload(std::any payload, SourcePosition where);
[[noreturn]] void raise_failure(std::string message, SourcePosition where);

// The text a case fails with when a required result holds an error.
std::string unexpected_error_text(const IoError& error);
inline std::string failure_text(const IoError& error) {
    return unexpected_error_text(error);
}
inline std::string failure_text(std::string message) {
    return message;
}

template <class T, class E>
T Result<T, E>::or_fail(SourcePosition where) && {
    if (!ok()) {
        raise_failure(failure_text(error()), where);
    }
    return std::move(*this).value();
}

template <class T, class E>
T Result<T, E>::or_fail(SourcePosition where) const& {
    if (!ok()) {
        raise_failure(failure_text(error()), where);
    }
    return value();
}

template <class E>
void Result<void, E>::or_fail(SourcePosition where) const {
    if (!ok()) {
        raise_failure(failure_text(error()), where);
    }
}

} // namespace verdict

// Checks that a condition holds; otherwise fails with the message, which is evaluated only then.
// These are macros so that a failure's position is where the check is written, not that of a call
// inside it.
#define VERDICT_ASSERT(condition, message)                                                         \
    ((condition) ? void() : ::verdict::raise_failure((message), ::verdict::SourceHere::current()))

// Written after a result as if it were a member, `create_directories(dir).VERDICT_OK;`: the
// result's value, or a failure with its error's text.
#define VERDICT_OK or_fail(::verdict::SourceHere::current())
