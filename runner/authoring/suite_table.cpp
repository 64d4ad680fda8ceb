/*
 * Merges the suite's own table with the registered cases into one list sorted by name. Time limits
 * in both sources are checked first, then the table's order and uniqueness, and only then are the
 * registrations moved in, sorted and checked for names that clash. Tags are checked last, on the
 * list about to be returned. Each broken rule is reported through `fatal_stop`.
 */
#include "runner/authoring/suite_table.hpp"

#include "runner/authoring/case_tags.hpp"
#include "runner/case/fatal_stop.hpp"
#include "runner/util/text.hpp"
#include "verdict/detail/registrar.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>

namespace verdict {

namespace {

std::string where_declared(const CaseDescriptor& descriptor) {
    // A descriptor without a source path has no position to print, so the message points at the
    // table instead.
    if (descriptor.source_path.empty()) {
        return "in the suite's table";
    }
    return "at " + descriptor.source_path + ":" + std::to_string(descriptor.start_line) + ":" +
           std::to_string(descriptor.start_col);
}

void refuse_bad_time_limits(const std::vector<Case>& cases) {
    for (auto const& each : cases) {
        auto const& limit = each.descriptor.time_limit;
        // A missing limit is fine; only one that is present and not above zero is refused,
        // including the zero that registration stores for a bad number of seconds.
        if (limit && *limit <= std::chrono::nanoseconds(0)) {
            fatal_stop("the case " + quoted_form(each.descriptor.name) + " " +
                           where_declared(each.descriptor) +
                           " has a time limit that is not a positive number of seconds",
                       SourceHere::current());
        }
    }
}

} // namespace

std::vector<Case> suite_table(std::vector<Case> table) {
    refuse_bad_time_limits(table);
    refuse_bad_time_limits(detail::registered_cases());
    // Comparing neighbours is enough: in a sorted table equal names are adjacent, and any break in
    // the order shows up between two neighbours. Starting at 1 lets empty and one-case tables
    // pass.
    for (std::size_t i = 1; i < table.size(); ++i) {
        auto const& before = table[i - 1].descriptor;
        auto const& after = table[i].descriptor;
        if (before.name == after.name) {
            fatal_stop("the suite's case table holds the name " + quoted_form(after.name) +
                           " twice",
                       SourceHere::current());
        }
        if (after.name < before.name) {
            fatal_stop("the suite's case table is not sorted by name: " + quoted_form(before.name) +
                           " comes before " + quoted_form(after.name),
                       SourceHere::current());
        }
    }
    auto& registered = detail::registered_cases();
    // With nothing registered the table is already sorted and free of duplicates, so it goes back
    // as it is.
    if (registered.empty()) {
        check_tags(table);
        return table;
    }
    std::vector<Case> cases = std::move(table);
    // Taken, not copied: the registrations are read once, when the suite starts.
    cases.insert(cases.end(), std::make_move_iterator(registered.begin()),
                 std::make_move_iterator(registered.end()));
    // The elements left behind are moved-from, so they must not stay in the shared list; a later
    // call would find no registrations.
    registered.clear();
    // Sorting brings equal names together, whichever source they came from, which the neighbour
    // check below depends on.
    std::stable_sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) {
        return a.descriptor.name < b.descriptor.name;
    });
    for (std::size_t i = 1; i < cases.size(); ++i) {
        auto const& first = cases[i - 1].descriptor;
        auto const& second = cases[i].descriptor;
        if (first.name == second.name) {
            // Named in an order of their own: the order of registrations across source files
            // is the toolchain's.
            std::string one = where_declared(first);
            std::string other = where_declared(second);
            // The two places are ordered as text, so a clash between "at b.cpp:3:1" and "at
            // a.cpp:9:1" names a.cpp first on every toolchain.
            if (other < one) {
                std::swap(one, other);
            }
            fatal_stop("two cases are named " + quoted_form(first.name) + ": " + one + " and " +
                           other,
                       SourceHere::current());
        }
    }
    check_tags(cases);
    return cases;
}

} // namespace verdict
