#include "verdict/registry.hpp"

#include "runner/authoring/case_tags.hpp"
#include "runner/case/fatal_stop.hpp"
#include "runner/util/text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>

namespace verdict {

namespace {

// A limit that is not a positive number of seconds is kept as zero, which the table refuses.
std::chrono::nanoseconds limit_from_seconds(double seconds) {
    if (!(seconds > 0)) {
        return std::chrono::nanoseconds(0);
    }
    double const nanoseconds = std::min(seconds * 1e9, 1e18);
    return std::max(std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)),
                    std::chrono::nanoseconds(1));
}

} // namespace

Marks Marks::ignored() const {
    Marks marks = *this;
    marks.ignore = true;
    return marks;
}

Marks Marks::ignored(std::string reason) const {
    Marks marks = ignored();
    marks.ignore_message = std::move(reason);
    return marks;
}

Marks Marks::should_fail() const {
    Marks marks = *this;
    marks.expected_failure = {ExpectedFailure::Kind::Any, {}};
    return marks;
}

Marks Marks::should_fail(std::string expected_message) const {
    Marks marks = *this;
    marks.expected_failure = {ExpectedFailure::Kind::WithMessage, std::move(expected_message)};
    return marks;
}

Marks Marks::of_kind(CaseKind case_kind) const {
    Marks marks = *this;
    marks.kind = case_kind;
    return marks;
}

Marks Marks::isolated() const {
    Marks marks = *this;
    marks.isolation = true;
    return marks;
}

Marks Marks::time_limit(double seconds) const {
    Marks marks = *this;
    marks.time_limit_seconds = seconds;
    return marks;
}

Marks Marks::with_tags(std::initializer_list<std::string_view> names) const {
    Marks marks = *this;
    for (auto const name : names) {
        marks.case_tags.emplace_back(name);
    }
    return marks;
}

namespace detail {

std::vector<Case>& registered_cases() {
    // Made on first use, so that registrations in any source file, run in any order while the
    // program starts, find it.
    static std::vector<Case> cases;
    return cases;
}

Registrar::Registrar(std::vector<Case> cases) {
    auto& all = registered_cases();
    for (auto& registered : cases) {
        all.push_back(std::move(registered));
    }
}

Registrar::Registrar(std::string_view name, void (*body)(), SourcePosition where)
    : Registrar(name, body, where, Marks{}) {}

Registrar::Registrar(std::string_view name, void (*body)(), SourcePosition where,
                     const Marks& marks) {
    registered_cases().push_back(
        registered_case(std::string(name), plain_entry(body), where, marks));
}

Registrar::Registrar(std::string_view name, void (*body)(Bencher&), SourcePosition where)
    : Registrar(name, body, where, Marks{}) {}

Registrar::Registrar(std::string_view name, void (*body)(Bencher&), SourcePosition where,
                     const Marks& marks) {
    registered_cases().push_back(
        registered_case(std::string(name), bench_entry(body), where, marks));
}

void run_fixture(void* (*make)(), void (*body)(void* fixture), void (*destroy)(void* fixture)) {
    void* const fixture = make();
    std::exception_ptr failure;
    try {
        body(fixture);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        destroy(fixture);
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Case registered_case(std::string name, CaseEntry entry, SourcePosition where, const Marks& marks) {
    Case made = CaseDeclaration(std::move(name), std::move(entry), where)
                    .at(where.line, where.column)
                    .kind(marks.kind);
    made.descriptor.ignore = marks.ignore;
    made.descriptor.ignore_message = marks.ignore_message;
    made.descriptor.expected_failure = marks.expected_failure;
    made.descriptor.isolated = marks.isolation;
    if (marks.time_limit_seconds) {
        made.descriptor.time_limit = limit_from_seconds(*marks.time_limit_seconds);
    }
    made.descriptor.tags = marks.case_tags;
    return made;
}

std::string row_label(std::size_t index, std::size_t count) {
    std::string const widest = std::to_string(count == 0 ? 0 : count - 1);
    std::string label = std::to_string(index);
    return std::string(widest.size() - label.size(), '0') + label;
}

} // namespace detail

namespace {

std::string where_declared(const CaseDescriptor& descriptor) {
    if (descriptor.source_path.empty()) {
        return "in the suite's table";
    }
    return "at " + descriptor.source_path + ":" + std::to_string(descriptor.start_line) + ":" +
           std::to_string(descriptor.start_col);
}

void refuse_bad_time_limits(const std::vector<Case>& cases) {
    for (auto const& each : cases) {
        auto const& limit = each.descriptor.time_limit;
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
    if (registered.empty()) {
        check_tags(table);
        return table;
    }
    std::vector<Case> cases = std::move(table);
    // Taken, not copied: the registrations are read once, when the suite starts.
    cases.insert(cases.end(), std::make_move_iterator(registered.begin()),
                 std::make_move_iterator(registered.end()));
    registered.clear();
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
