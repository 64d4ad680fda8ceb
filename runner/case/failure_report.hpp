#pragma once

// How a failure is reported: the process-wide hook, the report form written on the failing
// thread, and the names that form gives threads.

#include "verdict/failure.hpp"
#include "verdict/source_position.hpp"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace verdict {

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

// The note that follows the process's first failure report when backtraces are off.
std::string backtrace_note();
// Whether this process is still to write the note; from now on it is not. For output that
// another process wrote, which shows the note once in its own right.
bool take_backtrace_note() noexcept;

// The name failure reports give the calling thread: "<unnamed>" until one is set. The name must
// outlive the thread's reports (a case's name, or a literal).
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// Whether this build ends the process at a failure instead of throwing it.
bool failures_end_process() noexcept;

// For the length of a run that captures, in a build whose failures end the process: the failing
// thread's captured bytes go to standard output before the failure's own report, since its case
// never ends to show them. (A crash shows them in its report: process_end.hpp.)
class CaptureShownAtFailure {
public:
    explicit CaptureShownAtFailure(bool capture);
    CaptureShownAtFailure(const CaptureShownAtFailure&) = delete;
    CaptureShownAtFailure& operator=(const CaptureShownAtFailure&) = delete;
    ~CaptureShownAtFailure();

private:
    std::shared_ptr<FailureHook> previous_hook_;
};

// Reports the failure and raises it, with any payload.
[[noreturn]] void raise_payload(std::any payload, SourcePosition where);

} // namespace verdict
