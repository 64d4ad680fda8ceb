// What UnitTest's reflection and its listeners give a suite's own code: the registered suites and
// tests, each test's result, and the list of listeners.
#include "gtest/model/registry.hpp"
#include "gtest/model/results.hpp"

#include <algorithm>

namespace testing {

namespace {

// The result holds its record as an untyped pointer; this restores the type make_plan stored. The
// queries below read a null record as false.
const verdict::gtest::Record* record_of(const TestResult& result) {
    return static_cast<const verdict::gtest::Record*>(internal_test_access::record(result));
}

// Stands for the front's console or its XML document in the list of listeners.
class BuiltIn : public EmptyTestEventListener {};

} // namespace

bool TestResult::Failed() const {
    auto const* record = record_of(*this);
    return record != nullptr && record->failed();
}

// A failure outweighs a skip: a test that skipped and also failed counts as failed only.
bool TestResult::Skipped() const {
    auto const* record = record_of(*this);
    return record != nullptr && record->skipped() && !record->failed();
}

bool TestResult::HasFatalFailure() const {
    auto const* record = record_of(*this);
    return record != nullptr && record->fatal();
}

bool TestResult::HasNonfatalFailure() const {
    auto const* record = record_of(*this);
    return record != nullptr && record->nonfatal();
}

// The pointer is into the registry's own string, so registering another suite may invalidate it.
const char* TestSuite::name() const {
    return verdict::gtest::registered_suites()[index_].name.c_str();
}

int TestSuite::total_test_count() const {
    return static_cast<int>(verdict::gtest::registered_suites()[index_].tests.size());
}

const TestInfo* TestSuite::GetTestInfo(int i) const {
    auto const& tests = verdict::gtest::registered_suites()[index_].tests;
    return i >= 0 && static_cast<std::size_t>(i) < tests.size() ? tests[i] : nullptr;
}

// Goes through the registered tests, not the planned ones; a test without a record counts as not
// failed.
bool TestSuite::Failed() const {
    auto const& tests = verdict::gtest::registered_suites()[index_].tests;
    return std::any_of(tests.begin(), tests.end(),
                       [](const TestInfo* test) { return test->result()->Failed(); });
}

// The two placeholders are ordinary entries at the head of the list, so has() finds each of them
// until it is released.
TestEventListeners::TestEventListeners() : printer_(new BuiltIn), xml_(new BuiltIn) {
    listeners_ = {printer_, xml_};
}

void TestEventListeners::Append(TestEventListener* listener) {
    if (listener != nullptr) {
        listeners_.push_back(listener);
    }
}

// Takes the listener off the list without deleting it, so the caller has it to dispose of. One
// that is not listed gives null.
TestEventListener* TestEventListeners::Release(TestEventListener* listener) {
    auto const found = std::find(listeners_.begin(), listeners_.end(), listener);
    if (found == listeners_.end()) {
        return nullptr;
    }
    listeners_.erase(found);
    return listener;
}

bool TestEventListeners::has(const TestEventListener* listener) const {
    return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

int UnitTest::total_test_suite_count() const {
    return static_cast<int>(verdict::gtest::registered_suites().size());
}

const TestSuite* UnitTest::GetTestSuite(int i) const {
    auto const count = verdict::gtest::registered_suites().size();
    if (i < 0 || static_cast<std::size_t>(i) >= count) {
        return nullptr;
    }
    // Wrappers are made on demand, each knowing its suite by index. With three suites and one
    // wrapper made, this adds those for 1 and 2; existing ones are kept, so pointers given out
    // earlier stay valid.
    while (suites_.size() < count) {
        suites_.push_back(std::unique_ptr<TestSuite>(new TestSuite(suites_.size())));
    }
    return suites_[static_cast<std::size_t>(i)].get();
}

} // namespace testing
