/*
 * Turns the registered suites into the tests one run will hold, keeping those the filter matches
 * and the shard covers, and can reorder them from a seed. make_plan appends to the plan it is
 * given, so a repeated run has to call clear_tests before planning again. A test holds its suite's
 * index and a suite holds pointers to its tests, so shuffle_plan permutes those pointers and a
 * separate list of indices, leaving the elements where they are.
 */
#include "gtest/model/plan.hpp"

#include "runner/front/run_rules.hpp"
#include "gtest/command_line/filter.hpp"
#include "gtest/model/registry.hpp"

namespace verdict::gtest {

std::size_t Plan::run_count() const {
    std::size_t count = 0;
    for (auto const& test : tests) {
        count += test.runs ? 1 : 0;
    }
    return count;
}

std::size_t Plan::run_suite_count() const {
    std::size_t count = 0;
    for (auto const& suite : suites) {
        count += suite.run_count != 0 ? 1 : 0;
    }
    return count;
}

std::size_t Plan::disabled_count() const {
    return tests.size() - run_count();
}

void make_plan(Plan& plan, const Filter& filter, bool also_run_disabled, ShardChoice shard) {
    using Access = testing::internal_test_access;
    std::size_t registered_index = 0;
    std::uint64_t runnable = 0;
    for (auto const& suite : registered_suites()) {
        std::size_t const index = registered_index++;
        PlannedSuite* planned = nullptr;
        for (auto* const info : suite.tests) {
            std::string full_name = suite.name + "." + info->name();
            if (!filter.matches(full_name)) {
                continue;
            }
            bool const runs =
                also_run_disabled || (!disabled_name(suite.name) && !disabled_name(info->name()));
            // The counter is read before this test joins it, and total must not be zero. With
            // total 2 and index 1, runnable tests A, B and C read 0, 1 and 2, so only B is kept.
            bool const in_shard = runnable % shard.total == shard.index;
            // Tests of other shards must count too, so this comes before the skip below.
            runnable += runs ? 1 : 0;
            if (!in_shard) {
                continue;
            }
            // A suite gets an entry only once a test of it is kept. Growing a deque at its end
            // moves no element, so this pointer and those in planned->tests stay valid.
            if (planned == nullptr) {
                planned = &plan.suites.emplace_back();
                planned->name = suite.name;
                planned->registered_index = index;
                planned->set_up = Access::set_up_suite(*info);
                planned->tear_down = Access::tear_down_suite(*info);
            }
            auto& test = plan.tests.emplace_back();
            test.info = info;
            Access::set_record(*info, &test.record);
            test.full_name = std::move(full_name);
            test.suite = plan.suites.size() - 1;
            test.runs = runs;
            planned->tests.push_back(&test);
            planned->run_count += test.runs ? 1 : 0;
        }
    }
}

void clear_tests(Plan& plan) {
    plan.tests.clear();
    plan.suites.clear();
    plan.a_test_failed = false;
}

std::vector<std::size_t> shuffle_plan(Plan& plan, std::uint64_t seed) {
    std::vector<std::size_t> order;
    for (std::size_t index = 0; index < plan.suites.size(); ++index) {
        order.push_back(index);
    }
    shuffle_order(seed, order, [&](std::size_t index) {
        return ShuffleKey{plan.suites[index].name, false};
    });
    for (auto& suite : plan.suites) {
        shuffle_order(seed, suite.tests, [](const PlannedTest* test) {
            return ShuffleKey{test->full_name, false};
        });
    }
    return order;
}

} // namespace verdict::gtest
