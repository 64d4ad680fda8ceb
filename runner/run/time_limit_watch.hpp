#pragma once

// The time limit of a case that runs in this process. Such a case cannot be ended on its own: once
// it is past its limit, the run completes every report (that case failed at its limit, the others
// as at a crash) and the process ends with the run's failure status.

#include "runner/case/case_context.hpp"
#include "runner/front/run_rules.hpp"

#include <cstdint>
#include <memory>

namespace verdict {

// While it lives, the case of `context` is watched against `limit`, by one thread kept for all
// such cases and started with the first.
class TimeLimitWatch {
public:
    TimeLimitWatch(std::shared_ptr<CaseContext> context, Duration limit);
    TimeLimitWatch(const TimeLimitWatch&) = delete;
    TimeLimitWatch& operator=(const TimeLimitWatch&) = delete;
    ~TimeLimitWatch();

private:
    std::uint64_t ticket_;
};

} // namespace verdict
