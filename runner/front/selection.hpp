#pragma once

// Case selection: which cases a run or listing works on.

#include "runner/front/options.hpp"
#include "verdict/case.hpp"

#include <string_view>
#include <vector>

namespace verdict {

// Whether a case name matches a filter or skip pattern: as a substring, or whole with `exact`.
bool name_matches(std::string_view name, std::string_view pattern, bool exact);

// One selected case of the table, and its ignore mark as the ignored mode leaves it.
struct SelectedCase {
    const Case* test;
    bool ignore;
};
std::vector<SelectedCase> select_case_entries(const RunnerOptions& options,
                                              const std::vector<Case>& cases);

// The cases a run or listing works on: copies, in table order, with the ignore mark adjusted
// to the ignored mode.
std::vector<Case> select_cases(const RunnerOptions& options, const std::vector<Case>& cases);

} // namespace verdict
