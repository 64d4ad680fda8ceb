#pragma once

// Cases registered where they are written, from any number of source files:
//
//     VERDICT_TEST("parses_empty_input") { VERDICT_ASSERT_EQ(parse(""), 0); }
//     VERDICT_TEST("slow_path", verdict::marks().ignored("takes a minute")) { ... }
//     VERDICT_TEST_F(Database, "reads_back") { VERDICT_ASSERT_EQ(read(key), value); }
//     VERDICT_TEST_P("squares", rows, row) { VERDICT_ASSERT_EQ(row.in * row.in, row.out); }
//     VERDICT_TEST_T("zero", int, long) { VERDICT_ASSERT_EQ(TestType{}, 0); }
//     VERDICT_BENCH("sum_1k") { bencher.iter([&] { return sum(data); }); }
//
// Inside a case, VERDICT_SECTION("empty") { ... } runs the body once per innermost section.
//
// Each records its source file, and the line and column the compiler gives for the
// registration: with g++ where the macro's name is written, with clang 14 its closing
// parenthesis. The runner is handed them sorted by name, together with the suite's own table
// when it defines verdict::suite_cases().

#include "verdict/bencher.hpp"
#include "verdict/case.hpp"
#include "verdict/detail/registrar.hpp"
#include "verdict/detail/section.hpp"
#include "verdict/detail/typed.hpp"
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

#define VERDICT_DETAIL_TEST_T(id, name, written_types, ...)                                        \
    namespace {                                                                                    \
    struct id {                                                                                    \
        template <class TestType>                                                                  \
        static void verdict_body();                                                                \
    };                                                                                             \
    }                                                                                              \
    static ::verdict::detail::TypedRegistrar const VERDICT_DETAIL_CAT(id, _registrar)(             \
        name, written_types, ::verdict::detail::TypedBodies<id, __VA_ARGS__>::bodies,              \
        ::verdict::SourceHere::current());                                                         \
    template <class TestType>                                                                      \
    void id::verdict_body()

// One case per type, named NAME<TYPE> with the type as written here; BODY sees it as TestType:
// VERDICT_TEST_T(NAME, TYPE...) { BODY }.
#define VERDICT_TEST_T(name, ...)                                                                  \
    VERDICT_DETAIL_TEST_T(VERDICT_DETAIL_UNIQUE(verdict_typed_case_), name, #__VA_ARGS__,          \
                          __VA_ARGS__)

// A part of a case's body: the body runs once for each innermost section, the code outside the
// sections every time, and a failure inside names the sections it is in:
// VERDICT_SECTION(NAME) { BODY }.
#define VERDICT_SECTION(name)                                                                      \
    if (::verdict::detail::SectionScope const VERDICT_DETAIL_UNIQUE(verdict_section_){             \
            name, ::verdict::SourceHere::current()})

#define VERDICT_DETAIL_BENCH(id, name, ...)                                                        \
    static void id(::verdict::Bencher& bencher);                                                   \
    static ::verdict::detail::Registrar const VERDICT_DETAIL_CAT(id, _registrar)(                  \
        name, &id, ::verdict::SourceHere::current() __VA_OPT__(, ) __VA_ARGS__);                   \
    static void id(::verdict::Bencher& bencher)

// A benchmark; its body times an operation with `bencher.iter(...)`:
// VERDICT_BENCH(NAME [, MARKS]) { BODY }.
#define VERDICT_BENCH(...) VERDICT_DETAIL_BENCH(VERDICT_DETAIL_UNIQUE(verdict_bench_), __VA_ARGS__)
