#pragma once

// The run for a front of its own over the runner (another command line, other reports, its own
// order of cases): what such a front hands the run, and what its checks ask of the case they run
// in.

#include "runner/report/reporter.hpp"
#include "runner/settings/settings.hpp"
#include "verdict/case.hpp"
#include "verdict/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace verdict {

// Runs every case of `cases` in the order given, up to `worker_count` at once (a chain's cases one
// after another: CaseDescriptor::chain), each on a worker of its own with its output captured,
// under the settings' time limit, and reports them to `reporter`, also when the process crashes or
// is interrupted. A case's id is its position in `cases`. The reporter's verdict, or the
// input/output error that ended the run. In a child the runner started for one case (a death
// check's), runs that case alone and ends the process with the child's status.
Result<bool> run_hosted(const std::vector<Case>& cases, Reporter& reporter,
                        std::uint64_t worker_count, const Settings& settings);

// Whether this process is a child the runner started for one case, whose output is the parent's
// to read: a front writes no reports of its own there.
bool runs_as_child(const Settings& settings);

// The status the process ends with when the run itself ends it (after an exit during the run, a
// case past its time limit); 101 unless given.
void end_failed_runs_with(int status) noexcept;

// The id of the case the calling thread serves (its worker, or a thread it started with
// verdict::capturing_thread); none on any other thread.
std::optional<std::uint64_t> current_case_id();

// The non-fatal checks counted as failed in the calling thread's case, one that a thread of no
// case reported while it ran alone included; 0 off a case.
std::uint64_t current_case_failed_checks();

// A failure report written on a thread that serves no case, for the cases running now, which
// fail by it and show it with their output. Whether they show it (otherwise it is the caller's to
// write).
bool give_to_running_cases(const std::string& report);

} // namespace verdict
