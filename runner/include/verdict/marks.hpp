#pragma once

// The marks a registered case may carry.

#include "verdict/case.hpp"

#include <optional>
#include <string>

namespace verdict {

// The marks a registered case may carry: `verdict::marks().ignored("why").should_fail().unit()`.
struct Marks {
    bool ignore = false;
    std::optional<std::string> ignore_message;
    ExpectedFailure expected_failure;
    CaseKind kind = CaseKind::Integration;

    // Left out of normal runs; --ignored or --include-ignored runs it.
    Marks ignored() const;
    Marks ignored(std::string reason) const;
    // Passes only if it fails; with a text, only if the failure's message contains it.
    Marks should_fail() const;
    Marks should_fail(std::string expected_message) const;
    // Its kind names its JUnit class and its time thresholds (integration by default).
    Marks of_kind(CaseKind case_kind) const;
    Marks unit() const { return of_kind(CaseKind::Unit); }
};

inline Marks marks() {
    return {};
}

} // namespace verdict
