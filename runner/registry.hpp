#pragma once

// Cases registered where they are written, from any number of source files:
//
//     VERDICT_TEST("parses_empty_input") { VERDICT_ASSERT_EQ(parse(""), 0); }
//     VERDICT_TEST("slow_path", verdict::marks().ignored("takes a minute")) { ... }
//     VERDICT_TEST_F(Database, "reads_back") { VERDICT_ASSERT_EQ(read(key), value); }
//     VERDICT_TEST_P("squares", squares_table, row) { VERDICT_ASSERT_EQ(row.in * row.in, row.out);
//     } VERDICT_BENCH("sum_1k") { bencher.iter([&] { return sum(data); }); }
//
// Each records its source file, and the line and column the compiler gives for the
// registration: with g++ where the macro's name is written, with clang 14 its closing
// parenthesis. The runner is handed them sorted by name, together with the suite's own table
// when it defines verdict::suite_cases().

#include "bench.hpp"
#include "case.hpp"
#include "checks.hpp"

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

namespace detail {

// The cases registered so far, in the order their registrations ran.
std::vector<Case>& registered_cases();

struct Registrar {
    explicit Registrar(std::vector<Case> cases);
};

Case registered_case(std::string name, CaseEntry entry, SourcePosition where,
                     const Marks& marks = {});

// A fixture case: the body runs as a member of a fixture made for it, which is destroyed after
// the body, also when it failed. A failure while making or destroying it fails the case too (a
// destructor that fails must be declared noexcept(false)).
template <class Fixture>
PlainEntry fixture_entry() {
    return []() -> EntryOutcome {
        // Not in a std::optional or a smart pointer, whose release may not throw.
        auto* fixture = new Fixture();
        std::exception_ptr failure;
        try {
            fixture->verdict_body();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            delete fixture;
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::nullopt;
    };
}

template <class Row>
concept NamedRow = requires(const Row& row) {
    std::string(row.name);
};

// Row labels: a row's own `name`, or its index, padded so that the labels sort in row order.
std::string row_label(std::size_t index, std::size_t count);

template <class Rows, class Body>
std::vector<Case> parameterised(const std::string& name, const Rows& rows, Body body,
                                SourcePosition where, const Marks& marks = {}) {
    using Row = std::decay_t<decltype(*std::begin(rows))>;
    auto const table = std::make_shared<const std::vector<Row>>(std::begin(rows), std::end(rows));
    std::vector<Case> cases;
    for (std::size_t i = 0; i < table->size(); ++i) {
        std::string label;
        if constexpr (NamedRow<Row>) {
            label = std::string((*table)[i].name);
        } else {
            label = row_label(i, table->size());
        }
        cases.push_back(registered_case(name + "/" + label,
                                        PlainEntry([table, i, body]() -> EntryOutcome {
                                            body((*table)[i]);
                                            return std::nullopt;
                                        }),
                                        where, marks));
    }
    return cases;
}

} // namespace detail

// The cases a run is handed: the suite's own table, which must be sorted by name without a
// name twice, and every registered case, sorted by name. A name given twice is a fatal stop that
// names it.
std::vector<Case> suite_table(std::vector<Case> table);

} // namespace verdict

#define VERDICT_DETAIL_TEST(id, name, ...)                                                         \
    static void id();                                                                              \
    static ::verdict::detail::Registrar const VERDICT_DETAIL_CAT(id, _registrar)(                  \
        {::verdict::detail::registered_case(name, ::verdict::detail::plain_entry(id),              \
                                            ::verdict::SourceHere::current() __VA_OPT__(, )        \
                                                __VA_ARGS__)});                                    \
    static void id()

// An ordinary case: VERDICT_TEST(NAME [, MARKS]) { BODY }.
#define VERDICT_TEST(...) VERDICT_DETAIL_TEST(VERDICT_DETAIL_UNIQUE(verdict_case_), __VA_ARGS__)

#define VERDICT_DETAIL_TEST_F(id, fixture, name, ...)                                              \
    namespace {                                                                                    \
    struct id : fixture {                                                                          \
        void verdict_body();                                                                       \
    };                                                                                             \
    }                                                                                              \
    static ::verdict::detail::Registrar const VERDICT_DETAIL_CAT(id, _registrar)(                  \
        {::verdict::detail::registered_case(name, ::verdict::detail::fixture_entry<id>(),          \
                                            ::verdict::SourceHere::current() __VA_OPT__(, )        \
                                                __VA_ARGS__)});                                    \
    void id::verdict_body()

// A case whose body runs as a member of FIXTURE, made by its constructor for the case and
// destroyed after it: VERDICT_TEST_F(FIXTURE, NAME [, MARKS]) { BODY }.
#define VERDICT_TEST_F(fixture, ...)                                                               \
    VERDICT_DETAIL_TEST_F(VERDICT_DETAIL_UNIQUE(verdict_fixture_case_), fixture, __VA_ARGS__)

#define VERDICT_DETAIL_TEST_P(id, name, rows, row, ...)                                            \
    static void id(const auto& row);                                                               \
    static ::verdict::detail::Registrar const VERDICT_DETAIL_CAT(id, _registrar)(                  \
        ::verdict::detail::parameterised(                                                          \
            name, rows, [](const auto& verdict_row_) { id(verdict_row_); },                        \
            ::verdict::SourceHere::current() __VA_OPT__(, ) __VA_ARGS__));                         \
    static void id(const auto& row)

// One case per element of ROWS (a range; an expression with commas goes in parentheses), named
// NAME/LABEL: the element's `name` when it has one, else its index, zero-padded. BODY sees the
// element as ROW: VERDICT_TEST_P(NAME, ROWS, ROW [, MARKS]) { BODY }.
#define VERDICT_TEST_P(...)                                                                        \
    VERDICT_DETAIL_TEST_P(VERDICT_DETAIL_UNIQUE(verdict_rows_case_), __VA_ARGS__)

#define VERDICT_DETAIL_BENCH(id, name, ...)                                                        \
    static void id(::verdict::Bencher& bencher);                                                   \
    static ::verdict::detail::Registrar const VERDICT_DETAIL_CAT(id, _registrar)(                  \
        {::verdict::detail::registered_case(name, ::verdict::detail::bench_entry(id),              \
                                            ::verdict::SourceHere::current() __VA_OPT__(, )        \
                                                __VA_ARGS__)});                                    \
    static void id(::verdict::Bencher& bencher)

// A benchmark; its body times an operation with `bencher.iter(...)`:
// VERDICT_BENCH(NAME [, MARKS]) { BODY }.
#define VERDICT_BENCH(...) VERDICT_DETAIL_BENCH(VERDICT_DETAIL_UNIQUE(verdict_bench_), __VA_ARGS__)
