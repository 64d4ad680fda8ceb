#include "gtest/model/plan.hpp"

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

void make_plan(Plan& plan, const Filter& filter, bool also_run_disabled) {
    using Access = testing::internal_test_access;
    std::size_t registered_index = 0;
    for (auto const& suite : registered_suites()) {
        std::size_t const index = registered_index++;
        PlannedSuite* planned = nullptr;
        for (auto* const info : suite.tests) {
            std::string full_name = suite.name + "." + info->name();
            if (!filter.matches(full_name)) {
                continue;
            }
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
            test.runs =
                also_run_disabled || (!disabled_name(suite.name) && !disabled_name(info->name()));
            planned->tests.push_back(&test);
            planned->run_count += test.runs ? 1 : 0;
        }
    }
}

} // namespace verdict::gtest
