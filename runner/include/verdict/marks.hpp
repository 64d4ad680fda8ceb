#pragma once

// The marks a registered case may carry.

#include "verdict/case.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verdict {

// The marks a registered case may carry: `verdict::marks().ignored("why").should_fail().unit()`.
struct Marks {
    bool ignore = false;
    std::optional<std::string> ignore_message;
    ExpectedFailure expected_failure;
    CaseKind kind = CaseKind::Integration;
    std::vector<std::string> case_tags;

    // Left out of normal runs; --ignored or --include-ignored runs it.
    Marks ignored() const;
    Marks ignored(std::string reason) const;
    // Passes only if it fails; with a text, only if the failure's message contains it.
    Marks should_fail() const;
    Marks should_fail(std::string expected_message) const;
    // Its kind names its JUnit class and its time thresholds (integration by default).
    Marks of_kind(CaseKind case_kind) const;
    Marks unit() const { return of_kind(CaseKind::Unit); }

    // Labels to choose cases by outside the runner: CTest's labels, the build engine's record.
    // Each name is anything a std::string_view is made from.
    template <class... Names>
    Marks tags(const Names&... names) const {
        return with_tags({std::string_view(names)...});
    }
    Marks with_tags(std::initializer_list<std::string_view> names) const;
};

inline Marks marks() {
    return {};
}

} // namespace verdict
