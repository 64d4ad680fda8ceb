/*
 * Narrows a case table by name, expected failure and ignore mode, then cuts what is left down to
 * one shard. select_case_entries returns pointers into the caller's table, which must outlive them
 * unmoved; select_cases turns those entries into copies. Both keep table order.
 */
#include "runner/front/selection.hpp"

namespace verdict {

bool name_matches(std::string_view name, std::string_view pattern, bool exact) {
    // An empty pattern is a substring of every name, but with `exact` it equals only an empty one.
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

std::vector<SelectedCase> select_case_entries(const RunnerOptions& options,
                                              const std::vector<Case>& cases) {
    auto const matches_any = [&](std::string_view name, const std::vector<std::string>& patterns) {
        for (auto const& pattern : patterns) {
            if (name_matches(name, pattern, options.exact)) {
                return true;
            }
        }
        return false;
    };
    std::vector<SelectedCase> selected;
    selected.reserve(cases.size()); // a pointer and a flag per case
    for (auto const& candidate : cases) {
        auto const& descriptor = candidate.descriptor;
        if (!options.filters.empty() && !matches_any(descriptor.name, options.filters)) {
            continue;
        }
        // Applies on top of the filters, which are alternatives among themselves.
        if (options.build_filter &&
            !name_matches(descriptor.name, *options.build_filter, options.exact)) {
            continue;
        }
        if (matches_any(descriptor.name, options.skip)) {
            continue;
        }
        if (options.exclude_should_panic &&
            descriptor.expected_failure.kind != ExpectedFailure::Kind::None) {
            continue;
        }
        if (options.ignored_mode == IgnoredMode::Only && !descriptor.ignore) {
            continue;
        }
        // Under Exclude an ignored case stays selected, with its flag set; in the other modes the
        // flag is false.
        selected.push_back(
            {&candidate, options.ignored_mode == IgnoredMode::Exclude && descriptor.ignore});
    }
    if (options.shard) {
        // Round-robin by position: shards are disjoint, together complete, and within one
        // case of each other in size.
        std::vector<SelectedCase> share;
        // Index is zero-based and total must be at least 1, or `i` never advances. With 7 selected
        // and total 3, index 1 takes positions 1 and 4.
        for (std::size_t i = options.shard->index; i < selected.size(); i += options.shard->total) {
            share.push_back(selected[i]);
        }
        selected = std::move(share);
    }
    return selected;
}

std::vector<Case> select_cases(const RunnerOptions& options, const std::vector<Case>& cases) {
    std::vector<Case> selected;
    for (auto const& entry : select_case_entries(options, cases)) {
        selected.push_back(*entry.test);
        // Changes the copy only; the table keeps its own mark.
        selected.back().descriptor.ignore = entry.ignore;
    }
    return selected;
}

} // namespace verdict
