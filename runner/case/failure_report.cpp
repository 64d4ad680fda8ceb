#include "runner/case/failure_report.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/case_context.hpp"
#include "runner/case/running_cases.hpp"
#include "runner/case/sections.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/threads.hpp"
#include "runner/settings/settings.hpp"
#include "verdict/detail/context.hpp"
#include "verdict/show.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace verdict {

namespace {

std::mutex hook_lock;
std::shared_ptr<const FailureHook> installed_hook;
std::atomic<bool> backtrace_note_written{false};

// Past this size a failure's message is written apart from the rest of its report.
constexpr std::size_t large_message = std::size_t{1} << 20;
std::mutex large_report_lock;

// A view of a name that outlives the thread's reports: a thread-local with a destructor is
// registered as the thread first uses it, which the C library, short of memory, answers by ending
// the process.
thread_local std::string_view thread_name = "<unnamed>";

std::string platform_path(std::string_view file) {
    std::string path(file);
    for (char& c : path) {
        if (c == '/') {
            c = platform::path_separator;
        }
    }
    return path;
}

} // namespace

FailureHook set_failure_hook(FailureHook hook) {
    auto next = hook ? std::make_shared<const FailureHook>(std::move(hook)) : nullptr;
    std::lock_guard const guard(hook_lock);
    auto previous = std::exchange(installed_hook, std::move(next));
    if (!previous) {
        return write_default_report;
    }
    return *previous;
}

void report_failure(const FailureReport& report) {
    std::shared_ptr<const FailureHook> hook;
    {
        std::lock_guard const guard(hook_lock);
        hook = installed_hook;
    }
    if (hook) {
        (*hook)(report);
    } else {
        write_default_report(report);
    }
}

std::string payload_type_name(const std::any& payload) {
    if (auto const* foreign = std::any_cast<NonTextPayload>(&payload)) {
        return foreign->type_name;
    }
    return detail::readable_type_name(payload.type());
}

std::string current_exception_type_name() {
#if __has_include(<cxxabi.h>)
    if (std::type_info const* type = abi::__cxa_current_exception_type()) {
        return detail::readable_type_name(*type);
    }
#endif
    return "an unknown type";
}

std::string payload_text(const std::any& payload) {
    if (auto const* text = std::any_cast<std::string>(&payload)) {
        return *text;
    }
    if (auto const* text = std::any_cast<const char*>(&payload)) {
        return *text;
    }
    return "a failure payload of type " + payload_type_name(payload);
}

void write_default_report(const FailureReport& report) {
    std::string head = "\nthread '";
    head += current_thread_name();
    head += "' (";
    head += std::to_string(platform::current_thread_id());
    head += ") panicked at ";
    head += platform_path(report.where.file);
    head += ':';
    head += std::to_string(report.where.line);
    head += ':';
    head += std::to_string(report.where.column);
    head += ":\n";
    std::string converted;
    std::string const* message = std::any_cast<std::string>(&report.payload);
    if (message == nullptr) {
        converted = payload_text(report.payload);
        message = &converted;
    }
    // The scopes it was raised in, as the checks' context lines name them.
    std::string tail = "\n";
    tail += section_path_line();
    tail += detail::context_lines();
    auto const& backtrace = process_settings().text(Setting::Backtrace);
    if (backtrace.is_set() && (backtrace.value == "1" || backtrace.value == "full")) {
        if (std::string const frames = platform::backtrace_text(); !frames.empty()) {
            tail += "stack backtrace:\n" + frames;
        }
    } else if (take_backtrace_note()) {
        tail += backtrace_note();
    }
    auto const context = current_case_context();
    // On a thread the case has left running after its end, what the thread prints may still go
    // to the case's capture, whose bytes are taken already; its failure reports do not.
    std::optional<CaptureScope> apart;
    if (context && context->takes_reports_here()) {
        context->note_report(head, *message, tail);
    } else {
        if (context) {
            apart.emplace(nullptr);
        }
        if (give_report_to_running_cases(head + *message + tail, report.payload)) {
            // The cases it fails show it with their output.
            return;
        }
    }
    auto const put = [](const std::string& text) {
        std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
    };
    if (message->size() <= large_message) {
        // One write, so that the report never interleaves with another thread's output.
        put(head + *message + tail);
    } else {
        // A message this long is not copied again for that: its report goes in three writes,
        // which no other report comes between.
        std::lock_guard const guard(large_report_lock);
        put(head);
        put(*message);
        put(tail);
    }
    std::cerr.flush();
}

std::string backtrace_note() {
    return "note: run with `" + std::string(setting_name(Setting::Backtrace)) +
           "=1` environment variable to display a backtrace\n";
}

bool take_backtrace_note() noexcept {
    return !backtrace_note_written.exchange(true);
}

void set_current_thread_name(std::string_view name) {
    thread_name = name;
}

std::string current_thread_name() {
    return std::string(thread_name);
}

bool failures_end_process() noexcept {
    return VERDICT_ABORT != 0;
}

CaptureShownAtFailure::CaptureShownAtFailure(bool capture) {
    if (capture && failures_end_process()) {
        previous_hook_ = std::make_shared<FailureHook>();
        *previous_hook_ =
            set_failure_hook([previous = previous_hook_](const FailureReport& report) {
                write_captured_bytes();
                (*previous)(report);
            });
    }
}

CaptureShownAtFailure::~CaptureShownAtFailure() {
    if (previous_hook_) {
        set_failure_hook(*previous_hook_);
    }
}

} // namespace verdict
