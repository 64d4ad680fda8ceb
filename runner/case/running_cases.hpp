#pragma once

// The cases whose entries are running now, for what happens on threads that belong to no case: a
// failure reported there, a crash or an exit, the end of a run that leaves cases running.

#include "runner/case/case_context.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace verdict {

// While it lives, the calling thread runs a run: a failure reported on a thread that belongs to
// no case is taken by the cases running at that moment (the run's own thread excepted, whose
// failures are its fatal stops).
class RunningCasesScope {
public:
    RunningCasesScope();
    RunningCasesScope(const RunningCasesScope&) = delete;
    RunningCasesScope& operator=(const RunningCasesScope&) = delete;
    ~RunningCasesScope();
    // Failure reports that no case took: they came while no case ran.
    std::uint64_t unclaimed() const;
};

// While it lives, the case's entry is running; `leave` ends that earlier.
class EnteredCase {
public:
    explicit EnteredCase(std::shared_ptr<CaseContext> context);
    EnteredCase(const EnteredCase&) = delete;
    EnteredCase& operator=(const EnteredCase&) = delete;
    ~EnteredCase();
    // From now on no failure on a thread of no case is given to it.
    void leave() noexcept;

private:
    std::shared_ptr<CaseContext> context_;
};

// What a case's own worker thread reports after its case has left it, until the thread ends
// (the work registered for then, the destructors of its thread_local objects): failures of that
// case, and of no other. Written on that thread alone, read once it has been joined.
struct LateFailures {
    explicit LateFailures(bool captured) : captured(captured) {}
    bool captured; // the case's output is captured: the reports go with it
    std::uint64_t count = 0;
    std::string reports; // when captured
};

// Makes the calling thread, a case's own worker, hand `late` what is reported on it outside its
// case, from now until the thread ends. Called before the case begins, so that it outlasts the
// thread_local objects the case makes.
void keep_late_failures(std::shared_ptr<LateFailures> late);

// For a failure report written on a thread that belongs to no case. On a case's worker thread
// after its case has left, it is that case's late failure. Otherwise, during a run, the only case
// running takes it as a failed check of its own; with several, each of them fails by it. Whether
// the report is shown where the cases show their output (captured), so that it need not be
// written to standard error as well.
bool give_report_to_running_cases(const std::string& report);

// The cases running now, or nothing when their lock stays held that long (for the end of a
// process in which a thread may have stopped while holding it).
std::optional<std::vector<std::shared_ptr<CaseContext>>>
running_cases_within(std::chrono::milliseconds patience);

} // namespace verdict
