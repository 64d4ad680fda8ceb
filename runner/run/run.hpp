#pragma once

// The run of the selected cases: the run loop, once its report writer is chosen.

#include "runner/front/options.hpp"
#include "runner/report/outcome.hpp"
#include "runner/report/reporter.hpp"
#include "verdict/case.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace verdict {

// What a run may be given besides its options, for tests.
struct RunSettings {
    // How long a case runs before the run warns that it is still running.
    Duration long_running_after = std::chrono::seconds(60);
};

// The run with its report writer given: steps after the writer is made.
Result<bool> run_with_reporter(const RunnerOptions& options, const std::vector<Case>& cases,
                               Reporter& reporter, std::uint64_t worker_count,
                               const RunSettings& settings);

// Whether a run ended early with cases still running on their threads; the process should then
// end without waiting for them.
bool workers_left_running();

} // namespace verdict
