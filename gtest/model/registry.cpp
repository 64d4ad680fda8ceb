/*
 * Gathers tests, environments and expansion callbacks as they are registered, and gives them out
 * in order of registration. Each register function for a test builds a TestInfo and passes it to
 * add_test, which finds the suite by name or opens a new one. Parameterised suites wait as
 * callbacks until expand_parameterized_suites runs them, so that call has to come before a plan is
 * made if their tests are to be in it. No lock guards these lists, so registrations must not
 * overlap on different threads.
 */
#include "gtest/model/registry.hpp"

#include <cstdio>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif
#include <cstdlib>
#include <map>
#include <memory>

namespace verdict::gtest {

namespace {

struct Registry {
    std::vector<Suite> suites;
    // Maps a suite's name to its index in both suites and fixtures. An index survives the vectors'
    // growth, where a pointer to an element would not.
    std::map<std::string, std::size_t> by_name;
    // What each suite's first test named as its fixture, for the check that its others agree.
    std::vector<testing::internal::TypeId> fixtures;
    std::vector<testing::Environment*> environments;
};

// Made on first use, since tests register from static initialisers in any order of files, and
// never destroyed: nothing reads it after the run, but a thread left running might.
Registry& registry() {
    static auto* const made = new Registry;
    return *made;
}

} // namespace

const std::vector<Suite>& registered_suites() {
    return registry().suites;
}

const std::vector<testing::Environment*>& registered_environments() {
    return registry().environments;
}

bool disabled_name(const std::string& name) {
    // Searching backwards from position 0 can match only at the start: DISABLED_Foo is disabled,
    // FooDISABLED_ is not.
    return name.rfind("DISABLED_", 0) == 0;
}

} // namespace verdict::gtest

namespace testing {

Test::Test() = default;
Test::~Test() = default;
void Test::SetUp() {}
void Test::TearDown() {}

TestInfo::TestInfo(std::string suite_name, std::string name, std::string file, int line,
                   internal::TypeId fixture, internal::SuiteHook set_up_suite,
                   internal::SuiteHook tear_down_suite, internal::TestFactoryBase* factory,
                   std::optional<std::string> value_param, std::optional<std::string> type_param)
    : suite_name_(std::move(suite_name)), name_(std::move(name)), file_(std::move(file)),
      line_(line), fixture_(fixture), set_up_suite_(set_up_suite),
      tear_down_suite_(tear_down_suite), factory_(factory), value_param_(std::move(value_param)),
      type_param_(std::move(type_param)) {}

// Gives back what it was given, null included. An environment added twice is listed twice.
Environment* AddGlobalTestEnvironment(Environment* environment) {
    if (environment != nullptr) {
        verdict::gtest::registry().environments.push_back(environment);
    }
    return environment;
}

namespace internal {

namespace {

TestInfo* add_test(TestInfo* info) {
    auto& all = verdict::gtest::registry();
    std::string const suite_name = info->test_suite_name();
    TypeId const fixture = testing::internal_test_access::fixture(*info);
    // The index offered is used only if the name is new. With suites A and B present, the first
    // test of C gets 2, while another test of A finds 0. The two pushes below must stay together,
    // or suites and fixtures would no longer share indices.
    auto const [found, added] = all.by_name.try_emplace(suite_name, all.suites.size());
    if (added) {
        all.suites.push_back({suite_name, {}});
        all.fixtures.push_back(fixture);
    } else if (all.fixtures[found->second] != fixture) {
        // Two fixture classes under one suite name cannot share its set-up and tear-down: the
        // program is wrong as written, and says so before any test runs.
        std::fprintf(stderr,
                     "%s:%d: the test suite %s is defined with two different fixture classes: "
                     "every TEST_F of a suite names the same class, and a TEST shares no suite "
                     "name with a TEST_F\n",
                     info->file(), info->line(), suite_name.c_str());
        std::exit(1);
    }
    all.suites[found->second].tests.push_back(info);
    return info;
}

// A function's static is built on first call, so a static initialiser in another source file can
// register here before this file's own statics are ready.
std::vector<void (*)()>& parameterized_suites() {
    static auto* const made = new std::vector<void (*)()>;
    return *made;
}

} // namespace

TestInfo* register_test(const char* suite_name, const char* test_name, const char* file, int line,
                        TypeId fixture, SuiteHook set_up_suite, SuiteHook tear_down_suite,
                        TestFactoryBase* factory) {
    return add_test(new TestInfo(suite_name, test_name, file, line, fixture, set_up_suite,
                                 tear_down_suite, factory));
}

TestInfo* register_parameterized_test(const std::string& suite_name, const std::string& test_name,
                                      const char* file, int line, TypeId fixture,
                                      SuiteHook set_up_suite, SuiteHook tear_down_suite,
                                      TestFactoryBase* factory, const std::string& value_param) {
    return add_test(new TestInfo(suite_name, test_name, file, line, fixture, set_up_suite,
                                 tear_down_suite, factory, value_param));
}

TestInfo* register_typed_test(const std::string& suite_name, const char* test_name,
                              const char* file, int line, TypeId fixture, SuiteHook set_up_suite,
                              SuiteHook tear_down_suite, TestFactoryBase* factory,
                              const std::string& type_param) {
    // The empty optional fills the value parameter's place, so the type's name lands in
    // type_param.
    return add_test(new TestInfo(suite_name, test_name, file, line, fixture, set_up_suite,
                                 tear_down_suite, factory, std::nullopt, type_param));
}

std::string type_name(const std::type_info& type) {
    std::string readable = type.name();
#if __has_include(<cxxabi.h>)
    int status = 0;
    // A null result leaves the raw name in place. The text returned was allocated with malloc, so
    // it is copied and then freed with free.
    if (char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status)) {
        readable = demangled;
        std::free(demangled);
    }
#endif
    return readable;
}

// Splits a comma-separated list, dropping spaces, tabs and newlines wherever they stand: "A, B"
// gives A and B. The terminator ends a name just as a comma does, so the last one is kept; empty
// text therefore gives one empty name, and the text must not be null.
std::vector<std::string> split_test_names(const char* text) {
    std::vector<std::string> names;
    std::string name;
    for (const char* c = text;; ++c) {
        if (*c == ',' || *c == '\0') {
            names.push_back(name);
            name.clear();
            if (*c == '\0') {
                return names;
            }
        } else if (*c != ' ' && *c != '\t' && *c != '\n') {
            name += *c;
        }
    }
}

void register_parameterized_suite(void (*expand)()) {
    parameterized_suites().push_back(expand);
}

void expand_parameterized_suites() {
    static bool expanded = false;
    if (expanded) {
        return;
    }
    // Set before the loop, so a call made from within an expander returns at once, and later calls
    // cannot register the same tests again.
    expanded = true;
    // An expander must not register a further parameterised suite, since growing the vector would
    // invalidate this loop's iterator.
    for (auto* const expand : parameterized_suites()) {
        expand();
    }
}

} // namespace internal

} // namespace testing
