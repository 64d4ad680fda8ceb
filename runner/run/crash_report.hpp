#pragma once

// The crash report: the run's reports completed when the process ends before its cases do.

#include "runner/case/process_end.hpp"
#include "runner/report/outcome.hpp"
#include "runner/run/completion_queue.hpp"
#include "verdict/result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace verdict {

// What the run loop shares with the end of the process. An interruption stops the reports where
// they stand and completes the documents; a crash or an exit completes every report: the results
// that had arrived, the case that ended the process and every other case still running, each
// with what it had printed, and the cases that never started.
class CrashReport final : public RunEnding {
public:
    // The run's own reporting, called with `reporting` held.
    class Run {
    public:
        virtual ~Run() = default;
        virtual Result<void> report(CompletedCase&& completed) = 0;
        virtual Result<void> not_run(const std::vector<const CaseDescriptor*>& cases,
                                     const std::string& reason) = 0;
        virtual Result<void> interrupted(const std::vector<const CaseDescriptor*>& running,
                                         const std::vector<const CaseDescriptor*>& not_run,
                                         const std::string& cause) = 0;
        virtual Result<bool> finish() = 0;
    };

    CrashReport(Run& run, std::shared_ptr<CompletionQueue> results)
        : run_(run), results_(std::move(results)) {}

    // Held by the run loop for each report operation and by the end of the process for good.
    std::mutex reporting;
    // The cases started and not yet reported.
    std::map<std::uint64_t, const CaseDescriptor*> in_flight;

    // With `reporting` held: the selected cases in the order they run, by id; each marked as it
    // starts.
    void select(std::vector<std::pair<std::uint64_t, const CaseDescriptor*>> in_order);
    void started(std::uint64_t id, const CaseDescriptor& descriptor);
    // With `reporting` held, once the run's reports are complete: an end of the process that
    // comes after them leaves them as they are.
    void reports_completed() { completed_ = true; }

    void hold_reports() noexcept override;
    void report_end(const RunEnd& end) noexcept override;

private:
    void report_crash(const RunEnd& end);
    void report_interruption(const RunEnd& end);
    std::vector<const CaseDescriptor*> never_started() const;

    Run& run_;
    std::shared_ptr<CompletionQueue> results_;
    std::vector<std::pair<std::uint64_t, const CaseDescriptor*>> selected_;
    std::vector<bool> started_;          // by id
    std::vector<CompletedCase> arrived_; // sent before the end began, not reported yet
    bool held_ = false;
    bool completed_ = false;
};

} // namespace verdict
