/*
 * Turns marks and test or benchmark functions into cases and collects them in one process-wide
 * list. Each `Marks` method returns a changed copy, so calls chain. The function-taking
 * `Registrar` constructors wrap the body as an entry, let `registered_case` copy the marks into
 * the descriptor, and append the result to `registered_cases()`. `run_fixture` carries a fixture
 * through making, use and destruction, and `row_label` numbers table rows.
 */
#include "verdict/registry.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>

namespace verdict {

namespace {

// A limit that is not a positive number of seconds is kept as zero, which the table refuses.
std::chrono::nanoseconds limit_from_seconds(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, ends up here as well.
    if (!(seconds > 0)) {
        return std::chrono::nanoseconds(0);
    }
    // The cap keeps the product inside the range of a 64-bit integer, since converting a larger
    // double, or infinity, would be undefined.
    double const nanoseconds = std::min(seconds * 1e9, 1e18);
    // A positive limit below one nanosecond truncates to zero in the cast and would then look like
    // a refused one; 1e-10 seconds therefore becomes 1 ns.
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
    // Replaces the whole expectation, so of several `should_fail` calls in a chain the last one
    // wins.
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
    // Appends to the tags already there, unlike the other marks, which overwrite. The names are
    // copied into owned strings.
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

// The fixture stays a `void*` here, so the three functions must agree on its real type. If `make`
// throws, neither of the others runs and the exception goes straight to the caller.
void run_fixture(void* (*make)(), void (*body)(void* fixture), void (*destroy)(void* fixture)) {
    void* const fixture = make();
    std::exception_ptr failure;
    try {
        body(fixture);
    } catch (...) {
        // Held back rather than let through, so that `destroy` still runs after a failed body.
        failure = std::current_exception();
    }
    try {
        destroy(fixture);
    } catch (...) {
        // The body's failure takes precedence: an exception from `destroy` is passed on only when
        // the body succeeded, and is dropped otherwise.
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
    // Without a mark the descriptor's limit is left as the declaration made it. A limit that came
    // out as zero is stored too, and `suite_table` stops on it.
    if (marks.time_limit_seconds) {
        made.descriptor.time_limit = limit_from_seconds(*marks.time_limit_seconds);
    }
    made.descriptor.tags = marks.case_tags;
    return made;
}

// Pads with zeros to the width of the last index, so that labels sort as text in row order: index
// 3 of 12 gives "03", since 11 has two digits. The index must be below the count, or the padding
// length could wrap around.
std::string row_label(std::size_t index, std::size_t count) {
    std::string const widest = std::to_string(count == 0 ? 0 : count - 1);
    std::string label = std::to_string(index);
    return std::string(widest.size() - label.size(), '0') + label;
}

} // namespace detail

} // namespace verdict
