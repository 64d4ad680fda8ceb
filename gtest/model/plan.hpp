#pragma once

// What one run holds of the tests: every test the filter kept, in the order they run (suite by
// suite, each suite's in the order written), whether it runs or is disabled, and the records its
// checks and its suite's hooks fill.

#include "gtest/model/results.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace verdict::gtest {

class Filter;

struct PlannedTest {
    const testing::TestInfo* info = nullptr;
    std::string full_name; // SUITE.TEST
    std::size_t suite = 0; // its index in Plan::suites
    bool runs = false;     // false: disabled and not asked for
    Record record;
    // The moments the console and the document give, set once its result is in.
    std::chrono::system_clock::time_point started{};
    std::uint64_t elapsed_ms = 0;
    bool reported = false;
};

struct PlannedSuite {
    std::string name;
    std::size_t registered_index = 0; // among registered_suites()
    std::vector<PlannedTest*> tests;  // the filter's, disabled ones included
    std::size_t run_count = 0;
    testing::internal::SuiteHook set_up = nullptr;
    testing::internal::SuiteHook tear_down = nullptr;
    // What its set-up and tear-down recorded.
    Record hooks;
    // Console state: how many of its running tests have been reported.
    std::size_t reported = 0;
    std::uint64_t elapsed_ms = 0;
    // Whether its set-up ran (its first test began before a fail-fast stop): its tear-down then
    // runs too.
    bool set_up_ran = false;
    std::chrono::system_clock::time_point started{};
};

struct Plan {
    std::deque<PlannedTest> tests; // in the run's order
    std::deque<PlannedSuite> suites;
    // What the environments' set-ups and tear-downs recorded.
    Record environments;
    // --gtest_fail_fast: once a test has failed, the tests not begun are skipped.
    bool fail_fast = false;
    std::atomic<bool> a_test_failed{false};

    std::size_t run_count() const;
    std::size_t run_suite_count() const;
    std::size_t disabled_count() const;
};

// Which tests one shard of a run holds: those whose index among the runnable tests the filter
// keeps is `index` modulo `total` (a disabled test not asked for takes the index of the next).
struct ShardChoice {
    std::uint64_t total = 1;
    std::uint64_t index = 0;
};

// The plan of the registered tests the filter keeps and the shard holds; disabled tests run
// only when `also_run_disabled`.
void make_plan(Plan& plan, const Filter& filter, bool also_run_disabled,
               ShardChoice shard = ShardChoice{});

// The plan emptied of its tests and suites for the next iteration of a repeated run; what the
// environments recorded stays, as they are set up once.
void clear_tests(Plan& plan);

// --gtest_shuffle: the suites' order (Plan::suites stays as it is: tests name their suite by its
// index) and each suite's tests' order, drawn from `seed`.
std::vector<std::size_t> shuffle_plan(Plan& plan, std::uint64_t seed);

} // namespace verdict::gtest
