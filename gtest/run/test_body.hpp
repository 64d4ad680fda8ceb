#pragma once

// One test run as GoogleTest runs it: its fixture made, SetUp, the body unless SetUp failed
// fatally or skipped, TearDown, the fixture destroyed; an exception from any of them is the
// test's failure, and the steps after it still run where GoogleTest's order has them.

#include "gtest/model/results.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace verdict::gtest {

// Runs the test, its checks recorded in the calling thread's record.
void run_test_body(const testing::TestInfo& info);

// Runs a suite's set-up or tear-down hook, an exception from it recorded as its failure.
void run_suite_hook(testing::internal::SuiteHook hook, const char* where);

// Runs an environment's SetUp or TearDown, the same way.
void run_environment_step(const std::function<void()>& step, const char* where);

} // namespace verdict::gtest
