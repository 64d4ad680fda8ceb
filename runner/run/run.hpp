#pragma once

// The runner's entry and the run: runner_main, the suite entry, and the run of the selected
// cases.

#include "runner/front/options.hpp"
#include "runner/report/outcome.hpp"
#include "runner/report/reporter.hpp"
#include "runner/settings/settings.hpp"
#include "verdict/case.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace verdict {

// The runner's entry: parses the arguments (the program's name first), then shows the help,
// lists or runs the cases, and gives the process's exit status: 0, or 101 for a bad command
// line, a failed case or an input/output error.
int runner_main(const std::vector<std::string>& arguments, const std::vector<Case>& cases,
                const Settings& settings);

// The suite entry: reads the settings, takes the process's arguments as texts (an argument that
// is not valid text is a fatal stop), names the thread "main", and hands its own copy of the
// table, with the registered cases, to runner_main. A fatal stop anywhere on this thread ends it
// with status 101.
int suite_entry(int argc, char** argv, std::vector<Case> table);

// What a run may be given besides its options, for tests.
struct RunSettings {
    // How long a case runs before the run warns that it is still running.
    Duration long_running_after = std::chrono::seconds(60);
};

// Runs the selected cases and reports them; the final verdict, or the input/output error that
// ended the run.
Result<bool> run_cases(const RunnerOptions& options, const std::vector<Case>& cases,
                       const Settings& settings);

// The run with its report writer given: steps after the writer is made.
Result<bool> run_with_reporter(const RunnerOptions& options, const std::vector<Case>& cases,
                               Reporter& reporter, std::uint64_t worker_count,
                               const RunSettings& settings);

// Whether a run ended early with cases still running on their threads; the process should then
// end without waiting for them.
bool workers_left_running();

} // namespace verdict
