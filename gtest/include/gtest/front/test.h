#pragma once

// The run model a test sees: testing::Test and its hooks, the results of a test's checks, the
// registration the TEST macros expand to, and the run's entry (InitGoogleTest, RUN_ALL_TESTS).

#include "gtest/front/message.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace testing {

// One outcome a check recorded in the test running on its thread.
class TestPartResult {
public:
    enum Type { kSuccess, kNonFatalFailure, kFatalFailure, kSkip };

    TestPartResult(Type type, const char* file_name, int line_number, const char* message);

    Type type() const { return type_; }
    // Null when the place is unknown.
    const char* file_name() const { return file_name_.empty() ? nullptr : file_name_.c_str(); }
    int line_number() const { return line_number_; }
    const char* summary() const { return message_.c_str(); }
    const char* message() const { return message_.c_str(); }
    bool skipped() const { return type_ == kSkip; }
    bool passed() const { return type_ == kSuccess; }
    bool nonfatally_failed() const { return type_ == kNonFatalFailure; }
    bool fatally_failed() const { return type_ == kFatalFailure; }
    bool failed() const { return fatally_failed() || nonfatally_failed(); }

private:
    Type type_;
    std::string file_name_;
    int line_number_;
    std::string message_;
};

class TestInfo;
class TestSuite;
class UnitTest;

// How a test ended, read after it has: its record's verdict.
class TestResult {
public:
    bool Passed() const { return !Failed() && !Skipped(); }
    bool Failed() const;
    bool Skipped() const;
    bool HasFatalFailure() const;
    bool HasNonfatalFailure() const;

private:
    friend struct internal_test_access;
    const void* record_ = nullptr; // the front's record of the test, once planned
};

// A test fixture: a test's body is a member of a class derived from it, made for the test and
// destroyed after it; SetUpTestSuite and TearDownTestSuite, static, run before the first and
// after the last test of the suite.
class Test {
public:
    virtual ~Test();

    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    // The older names of the two, run in their place when a fixture defines them.
    static void SetUpTestCase() {}
    static void TearDownTestCase() {}

    // About the test running on the calling thread.
    static bool HasFatalFailure();
    static bool HasNonfatalFailure();
    static bool HasFailure() { return HasFatalFailure() || HasNonfatalFailure(); }
    static bool IsSkipped();

    // A key and value the XML document gives the running test (a key given again takes the new
    // value).
    static void RecordProperty(const std::string& key, const std::string& value);
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    static void RecordProperty(const std::string& key, const T& value) {
        Message text;
        text << value;
        RecordProperty(key, text.GetString());
    }

protected:
    Test();
    virtual void SetUp();
    virtual void TearDown();

private:
    friend class TestInfo;
    friend struct internal_test_access;
    virtual void TestBody() = 0;
};

namespace internal {

// Makes a test's fixture object.
class TestFactoryBase {
public:
    virtual ~TestFactoryBase() = default;
    virtual Test* CreateTest() = 0;
};

template <class TestClass>
class TestFactoryImpl : public TestFactoryBase {
public:
    Test* CreateTest() override { return new TestClass; }
};

using SuiteHook = void (*)();

// The suite hook a fixture defines: the older name where the fixture defines it, else the newer.
// The macros take the addresses where the test's class is in scope, since a fixture may keep its
// hooks protected.
inline SuiteHook suite_hook(SuiteHook older, SuiteHook newer, SuiteHook base_older) {
    return older != base_older ? older : newer;
}

// Tells fixture classes apart: one object per class.
using TypeId = const void*;
template <class T>
TypeId type_id() {
    static char const mark = 0;
    return &mark;
}

// What TEST and TEST_F register, in the order written: the suite, the test, where it is written,
// its fixture class and that class's suite hooks, and how its fixture object is made.
TestInfo* register_test(const char* suite_name, const char* test_name, const char* file, int line,
                        TypeId fixture, SuiteHook set_up_suite, SuiteHook tear_down_suite,
                        TestFactoryBase* factory);
// The same for a value-parameterised test, with its value as the listing shows it.
TestInfo* register_parameterized_test(const std::string& suite_name, const std::string& test_name,
                                      const char* file, int line, TypeId fixture,
                                      SuiteHook set_up_suite, SuiteHook tear_down_suite,
                                      TestFactoryBase* factory, const std::string& value_param);
// The same for a typed test, with its type's name.
TestInfo* register_typed_test(const std::string& suite_name, const char* test_name,
                              const char* file, int line, TypeId fixture, SuiteHook set_up_suite,
                              SuiteHook tear_down_suite, TestFactoryBase* factory,
                              const std::string& type_param);

// Records a check's outcome in the test running on the calling thread, writing its report.
void report_part(TestPartResult::Type type, const char* file, int line, const std::string& message);

// The fatal failures recorded so far in the test running on the calling thread.
std::uint64_t fatal_failure_count();

// While it lives, each failure on its thread ends with its place and message among the traces.
void push_trace(const char* file, int line, std::string message);
void pop_trace();

// EXPECT_NO_FATAL_FAILURE: whether the statement recorded a fatal failure.
class FatalFailureCheck {
public:
    FatalFailureCheck() : before_(fatal_failure_count()) {}
    bool new_fatal() const { return fatal_failure_count() != before_; }

private:
    std::uint64_t before_;
};

// What `EXPECT_...(...) << text` ends in: the check's own text, then the test's.
class AssertHelper {
public:
    AssertHelper(TestPartResult::Type type, const char* file, int line, const char* message)
        : type_(type), file_(file), line_(line), message_(message) {}
    AssertHelper(const AssertHelper&) = delete;
    AssertHelper& operator=(const AssertHelper&) = delete;

    void operator=(const Message& message) const;

private:
    TestPartResult::Type type_;
    const char* file_;
    int line_;
    const char* message_;
};

} // namespace internal

// A registered test, as the run and the test's own code see it.
class TestInfo {
public:
    const char* test_suite_name() const { return suite_name_.c_str(); }
    const char* test_case_name() const { return test_suite_name(); }
    const char* name() const { return name_.c_str(); }
    const char* type_param() const { return type_param_ ? type_param_->c_str() : nullptr; }
    const char* value_param() const { return value_param_ ? value_param_->c_str() : nullptr; }
    const char* file() const { return file_.c_str(); }
    int line() const { return line_; }
    const TestResult* result() const { return &result_; }

private:
    friend TestInfo* internal::register_test(const char*, const char*, const char*, int,
                                             internal::TypeId, internal::SuiteHook,
                                             internal::SuiteHook, internal::TestFactoryBase*);
    friend TestInfo* internal::register_parameterized_test(const std::string&, const std::string&,
                                                           const char*, int, internal::TypeId,
                                                           internal::SuiteHook, internal::SuiteHook,
                                                           internal::TestFactoryBase*,
                                                           const std::string&);
    friend TestInfo* internal::register_typed_test(const std::string&, const char*, const char*,
                                                   int, internal::TypeId, internal::SuiteHook,
                                                   internal::SuiteHook, internal::TestFactoryBase*,
                                                   const std::string&);
    friend struct internal_test_access;
    TestInfo(std::string suite_name, std::string name, std::string file, int line,
             internal::TypeId fixture, internal::SuiteHook set_up_suite,
             internal::SuiteHook tear_down_suite, internal::TestFactoryBase* factory,
             std::optional<std::string> value_param = std::nullopt,
             std::optional<std::string> type_param = std::nullopt);

    std::string suite_name_;
    std::string name_;
    std::string file_;
    int line_;
    internal::TypeId fixture_;
    internal::SuiteHook set_up_suite_;
    internal::SuiteHook tear_down_suite_;
    std::unique_ptr<internal::TestFactoryBase> factory_;
    std::optional<std::string> value_param_; // the value of a TEST_P, as shown
    std::optional<std::string> type_param_;  // the type of a typed test, as named
    TestResult result_;
};

// A global set-up and tear-down: every environment's SetUp runs before the first test, in the
// order added, and its TearDown after the last, in the reverse order. A fatal failure or a skip
// in a SetUp leaves every test unrun.
class Environment {
public:
    virtual ~Environment() = default;
    virtual void SetUp() {}
    virtual void TearDown() {}
};

// Takes ownership of the environment; gives it back.
Environment* AddGlobalTestEnvironment(Environment* environment);

// SCOPED_TRACE's object: the failures on its thread while it lives name it.
class ScopedTrace {
public:
    template <class T>
    ScopedTrace(const char* file, int line, const T& message) {
        Message text;
        text << message;
        internal::push_trace(file, line, text.GetString());
    }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;
    ~ScopedTrace() { internal::pop_trace(); }
};

// Takes the front's flags out of the command line, leaving the others in place.
void InitGoogleTest(int* argc, char** argv);
void InitGoogleTest(int* argc, wchar_t** argv);
void InitGoogleTest();

// A registered suite, as UnitTest's reflection gives it.
class TestSuite {
public:
    const char* name() const;
    int total_test_count() const;
    const TestInfo* GetTestInfo(int i) const;
    bool Passed() const { return !Failed(); }
    bool Failed() const;

private:
    friend class UnitTest;
    explicit TestSuite(std::size_t index) : index_(index) {}
    std::size_t index_;
};
using TestCase = TestSuite;

// What a listener is told, one event at a time from one thread: the program's start, the
// environments' set-up, each suite's start, each test's start, results and end together once it
// has ended, each suite's end, the environments' tear-down, the program's end. The ends go to the
// listeners in the reverse order.
class TestEventListener {
public:
    virtual ~TestEventListener() = default;
    virtual void OnTestProgramStart(const UnitTest& unit_test) = 0;
    virtual void OnTestIterationStart(const UnitTest& unit_test, int iteration) = 0;
    virtual void OnEnvironmentsSetUpStart(const UnitTest& unit_test) = 0;
    virtual void OnEnvironmentsSetUpEnd(const UnitTest& unit_test) = 0;
    virtual void OnTestSuiteStart(const TestSuite&) {}
    virtual void OnTestCaseStart(const TestCase&) {}
    virtual void OnTestStart(const TestInfo& test_info) = 0;
    virtual void OnTestDisabled(const TestInfo&) {}
    virtual void OnTestPartResult(const TestPartResult& test_part_result) = 0;
    virtual void OnTestEnd(const TestInfo& test_info) = 0;
    virtual void OnTestSuiteEnd(const TestSuite&) {}
    virtual void OnTestCaseEnd(const TestCase&) {}
    virtual void OnEnvironmentsTearDownStart(const UnitTest& unit_test) = 0;
    virtual void OnEnvironmentsTearDownEnd(const UnitTest& unit_test) = 0;
    virtual void OnTestIterationEnd(const UnitTest& unit_test, int iteration) = 0;
    virtual void OnTestProgramEnd(const UnitTest& unit_test) = 0;
};

class EmptyTestEventListener : public TestEventListener {
public:
    void OnTestProgramStart(const UnitTest&) override {}
    void OnTestIterationStart(const UnitTest&, int) override {}
    void OnEnvironmentsSetUpStart(const UnitTest&) override {}
    void OnEnvironmentsSetUpEnd(const UnitTest&) override {}
    void OnTestStart(const TestInfo&) override {}
    void OnTestPartResult(const TestPartResult&) override {}
    void OnTestEnd(const TestInfo&) override {}
    void OnEnvironmentsTearDownStart(const UnitTest&) override {}
    void OnEnvironmentsTearDownEnd(const UnitTest&) override {}
    void OnTestIterationEnd(const UnitTest&, int) override {}
    void OnTestProgramEnd(const UnitTest&) override {}
};

// The listeners of the run. The front's console and XML document are two of them: released,
// they write nothing.
class TestEventListeners {
public:
    // Takes ownership.
    void Append(TestEventListener* listener);
    // Gives ownership back; null when the listener is not in the list.
    TestEventListener* Release(TestEventListener* listener);
    TestEventListener* default_result_printer() const { return printer_; }
    TestEventListener* default_xml_generator() const { return xml_; }

    const std::vector<TestEventListener*>& all() const { return listeners_; }
    bool has(const TestEventListener* listener) const;

private:
    friend class UnitTest;
    TestEventListeners();
    std::vector<TestEventListener*> listeners_;
    TestEventListener* printer_;
    TestEventListener* xml_;
};

// The whole run.
class UnitTest {
public:
    static UnitTest* GetInstance();
    TestEventListeners& listeners() { return listeners_; }
    int total_test_suite_count() const;
    const TestSuite* GetTestSuite(int i) const;
    // The run's outcome, once it has run.
    bool Passed() const { return passed_; }
    bool Failed() const { return !passed_; }
    // Runs the selected tests (or lists them, or shows the help): 0 when every test and suite
    // passed, else 1.
    int Run();
    // The test running on the calling thread, or null.
    const TestInfo* current_test_info() const;

    // For the front: the run's outcome as it ends.
    void set_passed(bool passed) { passed_ = passed; }

private:
    UnitTest() = default;
    TestEventListeners listeners_;
    mutable std::vector<std::unique_ptr<TestSuite>> suites_;
    bool passed_ = true;
};

} // namespace testing

// The run's result, as main returns it.
inline int RUN_ALL_TESTS() {
    return ::testing::UnitTest::GetInstance()->Run();
}
