// A suite for the runner's own tests whose process entry arms the platform layer's faults from
// FAULT_* variables before the runner starts: FAULT_THREAD_START (wouldblock or refused),
// FAULT_CHILD_START, FAULT_STDOUT_AFTER=N, FAULT_LOG_AFTER=N and FAULT_SCRATCH_AFTER=N (writes
// that pass first). FAULT_LARGE_CASES=N adds the cases large_000 to large_N-1, each printing
// FAULT_LARGE_BYTES bytes (default 70,000) and its name.
#include "runner/case/capture.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/platform/child_process.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/faults.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/system.hpp"
#include "runner/run/entry.hpp"
#include "verdict/case.hpp"
#include "verdict/checks.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace {

namespace platform = verdict::platform;
namespace faults = verdict::platform::faults;

// std::terminate throws nothing, so no catch around the case can turn this into an ordinary
// failure. The line before it is not flushed here.
void prints_then_terminates() {
    std::cout << "captured before the end\n";
    std::terminate();
}

// The name is read while the case runs, so the output tells which thread the case was given.
void reports_thread() {
    std::cout << "on thread " << verdict::current_thread_name() << "\n";
}

// Shown in its lossy form where the report shows it.
void prints_bytes_that_are_not_text() {
    // The first two escapes are one valid UTF-8 character; 0xff and 0xfe can occur nowhere in
    // UTF-8. The space after \xfe is needed: a hex escape takes every hex digit that follows, and
    // the "e" of "end" is one.
    std::cout << "caf\xc3\xa9 \xff\xfe end\n";
}

void runs_a_child() {
    platform::ChildCommand command;
    command.program = platform::native_from_utf8("true");
    auto const ran = platform::run_child(command);
    // Only the start is checked; how the child exited is not looked at.
    VERDICT_ASSERT(ran.ok(), "could not start: " + ran.error().describe());
}

std::vector<verdict::Case> cases() {
    std::vector<verdict::Case> all;
    auto const large = platform::env_text("FAULT_LARGE_CASES");
    auto const bytes = platform::env_text("FAULT_LARGE_BYTES");
    // Parsed even when no large cases are asked for. Text that does not begin with a number makes
    // std::stoull throw, and nothing here catches it.
    std::size_t const each = bytes.is_set() ? std::stoull(bytes.value) : 70'000;
    // is_set() comes first so that std::stoi never sees the text of an unset variable; zero or a
    // negative count adds no case.
    for (int i = 0; large.is_set() && i < std::stoi(large.value); ++i) {
        char name[24];
        // Pads to three digits but does not cut longer numbers: 7 gives large_007, 1000 gives
        // large_1000.
        std::snprintf(name, sizeof name, "large_%03d", i);
        // Different from one case to the next, so that a case shown with another's output shows.
        all.push_back(verdict::test(name, [i, each, text = std::string(name)] {
            // The captures are copies because the case runs after cases() has returned and the
            // name buffer is gone. Letters repeat every 26 cases (1 and 27 both print "b"), so the
            // name on the last line is what tells those apart.
            std::cout << std::string(each, static_cast<char>('a' + i % 26)) << "\n" << text << "\n";
        }));
    }
    all.push_back(verdict::test("passes", [] {}));
    all.push_back(verdict::test("passes_too", [] {}));
    all.push_back(verdict::test("prints_bytes_that_are_not_text", prints_bytes_that_are_not_text));
    all.push_back(verdict::test("prints_then_terminates", prints_then_terminates));
    all.push_back(verdict::test("reports_thread", reports_thread));
    all.push_back(verdict::test("runs_a_child", runs_a_child));
    return all;
}

void arm_from_environment() {
    auto const setting = [](const char* name) {
        return platform::env_text(name);
    };
    // Any value but "wouldblock", a misspelt one included, arms the refusal.
    if (auto const thread = setting("FAULT_THREAD_START"); thread.is_set()) {
        faults::arm(faults::Point::ThreadStart,
                    thread.value == "wouldblock"
                        ? verdict::custom_error(verdict::IoErrorKind::WouldBlock,
                                                "Resource temporarily unavailable")
                        : verdict::custom_error(verdict::IoErrorKind::PermissionDenied,
                                                "thread creation refused"));
    }
    // Only presence counts: the value is never read.
    if (setting("FAULT_CHILD_START").is_set()) {
        faults::arm(faults::Point::ChildStart,
                    verdict::custom_error(verdict::IoErrorKind::OutOfMemory, "no room to start"));
    }
    if (auto const after = setting("FAULT_STDOUT_AFTER"); after.is_set()) {
        faults::arm(faults::Point::StdoutWrite,
                    verdict::custom_error(verdict::IoErrorKind::BrokenPipe, "the reader has gone"),
                    std::stoull(after.value));
    }
    if (auto const after = setting("FAULT_SCRATCH_AFTER"); after.is_set()) {
        faults::arm(
            faults::Point::ScratchWrite,
            verdict::custom_error(verdict::IoErrorKind::StorageFull, "No space left on device"),
            std::stoull(after.value));
    }
    // Same error kind as the scratch fault but another message, so a report can tell which point
    // failed.
    if (auto const after = setting("FAULT_LOG_AFTER"); after.is_set()) {
        faults::arm(faults::Point::FileWrite,
                    verdict::custom_error(verdict::IoErrorKind::StorageFull, "the disk is full"),
                    std::stoull(after.value));
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    arm_from_environment();
    // cases() is evaluated here, after the faults are armed and before suite_entry is entered.
    return verdict::suite_entry(argc, argv, cases());
}
