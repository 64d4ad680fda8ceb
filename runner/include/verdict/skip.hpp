#pragma once

// Ending a case at run time as ignored, when it finds that it cannot run here:
//
//     if (!have_network()) {
//         VERDICT_SKIP("needs the network");
//     }
//
// The case is reported as a case marked ignored with that reason is, in every report.

#include <string>
#include <utility>

namespace verdict {

// What VERDICT_SKIP throws. Neither a std::exception nor an AssertionFailure, so that a case's
// own `catch (const std::exception&)` does not take it; the runner catches it where the case
// ends.
class CaseSkipped {
public:
    CaseSkipped() = default;
    explicit CaseSkipped(std::string reason) : reason_(std::move(reason)), has_reason_(true) {}

    bool has_reason() const noexcept { return has_reason_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
    bool has_reason_ = false;
};

// Ends the running case as ignored, with the reason when given.
[[noreturn]] void skip_case();
[[noreturn]] void skip_case(std::string reason);

} // namespace verdict

// VERDICT_SKIP([REASON]): in a case's body or its fixture's constructor.
#define VERDICT_SKIP(...) ::verdict::skip_case(__VA_ARGS__)
