#pragma once

// Cases registered where they are written, from any number of source files:
//
//     VERDICT_TEST("parses_empty_input") { VERDICT_ASSERT_EQ(parse(""), 0); }
//     VERDICT_TEST("slow_path", verdict::marks().ignored("takes a minute")) { ... }
//     VERDICT_TEST_F(Database, "reads_back") { VERDICT_ASSERT_EQ(read(key), value); }
//     VERDICT_TEST_P("squares", rows, row) { VERDICT_ASSERT_EQ(row.in * row.in, row.out); }
//     VERDICT_BENCH("sum_1k") { bencher.iter([&] { return sum(data); }); }
//
// Each records its source file, and the line and column the compiler gives for the
// registration: with g++ where the macro's name is written, with clang 14 its closing
// parenthesis. The runner is handed them sorted by name, together with the suite's own table
// when it defines verdict::suite_cases().

#include "verdict/bencher.hpp"
#include "verdict/case.hpp"
#include "verdict/detail/registrar.hpp"
#include "verdict/detail/unique.hpp"
#include "verdict/marks.hpp"
#include "verdict/source_position.hpp"

#define VERDICT_DETAIL_TEST(id, name, ...)                                                         \
    static void id();                                                                              \
    static ::verdict::detail::Registrar const VERDICT_DETAIL_CAT(id, _registrar)(                  \
        name, &id, ::verdict::SourceHere::current() __VA_OPT__(, ) __VA_ARGS__);                   \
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
        name, &::verdict::detail::fixture_case<id>,                                                \
        ::verdict::SourceHere::current() __VA_OPT__(, ) __VA_ARGS__);                              \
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
        name, &id, ::verdict::SourceHere::current() __VA_OPT__(, ) __VA_ARGS__);                   \
    static void id(::verdict::Bencher& bencher)

// A benchmark; its body times an operation with `bencher.iter(...)`:
// VERDICT_BENCH(NAME [, MARKS]) { BODY }.
#define VERDICT_BENCH(...) VERDICT_DETAIL_BENCH(VERDICT_DETAIL_UNIQUE(verdict_bench_), __VA_ARGS__)
