#pragma once

// The cases whose entries are running now, for what happens on threads that belong to no case: a
// failure reported there, a crash or an exit, the end of a run that leaves cases running.

#include "runner/case/case_context.hpp"
#include "runner/case/late_failures.hpp"

#include <any>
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

// Makes the calling thread, a case's own worker or a thread the case started, hand `late` what
// is reported on it outside its case, from now until the thread ends. Called before the case or
// the thread's body begins, so that it outlasts the thread_local objects they make.
void keep_late_failures(std::shared_ptr<LateFailures> late);

// For a failure report written on a thread that belongs to no case now. On a thread its case has
// left (its worker, one it started), it is that case's late failure. Otherwise, during a run, the
// only case running takes it as a failed check of its own; with several, each of them fails by
// it. Whether the report is shown where the cases show their output (captured), so that it need
// not be written to standard error as well.
bool give_report_to_running_cases(const std::string& report, const std::any& payload);

// The cases running now, or nothing when their lock stays held that long (for the end of a
// process in which a thread may have stopped while holding it).
std::optional<std::vector<std::shared_ptr<CaseContext>>>
running_cases_within(std::chrono::milliseconds patience);

} // namespace verdict
