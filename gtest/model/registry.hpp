#pragma once

// The tests TEST and TEST_F registered, in the order written, grouped into their suites: a suite
// is listed and run where its first test was registered, its tests in the order written.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testing {

// What the front reads of a TestInfo and a Test, which keep it private from the tests.
struct internal_test_access {
    static internal::TypeId fixture(const TestInfo& info) { return info.fixture_; }
    static internal::SuiteHook set_up_suite(const TestInfo& info) { return info.set_up_suite_; }
    static internal::SuiteHook tear_down_suite(const TestInfo& info) {
        return info.tear_down_suite_;
    }
    static Test* make(const TestInfo& info) { return info.factory_->CreateTest(); }
    static void set_record(TestInfo& info, const void* record) { info.result_.record_ = record; }
    static const void* record(const TestResult& result) { return result.record_; }
    static void set_up(Test& test) { test.SetUp(); }
    static void body(Test& test) { test.TestBody(); }
    static void tear_down(Test& test) { test.TearDown(); }
};

} // namespace testing

namespace verdict::gtest {

struct Suite {
    std::string name;
    std::vector<testing::TestInfo*> tests;
};

// Every registered suite, in the order of their first tests.
const std::vector<Suite>& registered_suites();

// Every environment added, in the order added.
const std::vector<testing::Environment*>& registered_environments();

// Whether a suite's or a test's name marks it disabled.
bool disabled_name(const std::string& name);

} // namespace verdict::gtest
