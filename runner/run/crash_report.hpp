#pragma once

// The crash report: the run's reports completed when the process crashes.

#include "runner/outcome.hpp"
#include "runner/process_end.hpp"
#include "verdict/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace verdict {

// What the run loop shares with the end of the process: an interruption or a crash stops the
// reports where they stand, and a crash completes them with the crashed case and every other
// case still running.
class CrashReport final : public RunEnding {
public:
    using Report = std::function<Result<void>(CompletedCase&&)>;
    using Finish = std::function<Result<bool>()>;

    // `report` and `finish` are the run's own, called with `reporting` held.
    CrashReport(Report report, Finish finish)
        : report_(std::move(report)), finish_(std::move(finish)) {}

    // Held by the run loop for each report operation and by the end of the process for good.
    std::mutex reporting;
    // The cases started and not yet reported, for a crash on a thread that belongs to no case.
    std::map<std::uint64_t, const CaseDescriptor*> in_flight;

    void hold_reports() noexcept override;
    void report_end(const platform::ProcessEnd& end) noexcept override;

private:
    void report_crash(const platform::ProcessEnd& end);

    Report report_;
    Finish finish_;
    bool held_ = false;
};

} // namespace verdict
