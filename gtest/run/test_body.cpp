/*
 * Runs test code and hooks so that an exception from a step becomes a recorded fatal failure
 * instead of ending the run. The steps go through guarded, which calls report_part, and
 * run_test_body then reads that state back to decide whether the body may run.
 */
#include "gtest/run/test_body.hpp"

#include "gtest/model/registry.hpp"

#include <exception>
#include <memory>
#include <string>

namespace verdict::gtest {

namespace {

// Runs `step`; an exception escaping it is a fatal failure "thrown in WHERE". Whether it ran
// through.
template <class Step>
bool guarded(Step&& step, const char* where) {
    std::string description;
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        // The text is copied here because what() belongs to the exception, which may be gone once
        // the handler ends.
        description = std::string("C++ exception with description \"") + error.what() +
                      "\" thrown in " + where + ".";
    } catch (...) {
        description = std::string("Unknown C++ exception thrown in ") + where + ".";
    }
    testing::internal::report_part(testing::TestPartResult::kFatalFailure, nullptr, -1,
                                   description);
    return false;
}

} // namespace

void run_test_body(const testing::TestInfo& info) {
    using Access = testing::internal_test_access;
    std::unique_ptr<testing::Test> test;
    // Without a fixture there is nothing to set up or tear down, so the test ends here with the
    // failure already recorded.
    if (!guarded([&] { test.reset(Access::make(info)); }, "the test fixture's constructor")) {
        return;
    }
    guarded([&] { Access::set_up(*test); }, "SetUp()");
    // A non-fatal failure in SetUp still lets the body run. TearDown below is outside this
    // condition, so it also follows a failed or skipping SetUp.
    if (!testing::Test::HasFatalFailure() && !testing::Test::IsSkipped()) {
        guarded([&] { Access::body(*test); }, "the test body");
    }
    guarded([&] { Access::tear_down(*test); }, "TearDown()");
    guarded([&] { test.reset(); }, "the test fixture's destructor");
}

void run_environment_step(const std::function<void()>& step, const char* where) {
    // An empty function throws std::bad_function_call when called, so it too is recorded as a
    // failure.
    guarded(step, where);
}

void run_suite_hook(testing::internal::SuiteHook hook, const char* where) {
    if (hook != nullptr) {
        guarded(hook, where);
    }
}

} // namespace verdict::gtest
