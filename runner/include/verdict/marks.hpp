#pragma once

// The marks a registered case may carry.

#include "verdict/case.hpp"

#include <chrono>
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

    bool isolation = false;
    std::optional<double> time_limit_seconds;

    // Runs in a child process of its own, so that a crash, an exit or a hang fails it alone.
    Marks isolated() const;
    // Fails once it has run this long: an isolated case is ended with all it started; an
    // in-process one cannot be, so the run then ends with every report complete.
    Marks time_limit(double seconds) const;
    template <class Rep, class Period>
    Marks time_limit(std::chrono::duration<Rep, Period> limit) const {
        return time_limit(std::chrono::duration<double>(limit).count());
    }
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
