#pragma once

// Typed tests: TYPED_TEST_SUITE(FIXTURE, Types<...>) and TYPED_TEST(FIXTURE, NAME) run each test
// of a class template FIXTURE once for each type, in suites FIXTURE/0, FIXTURE/1, ...;
// TYPED_TEST_SUITE_P, TYPED_TEST_P, REGISTER_TYPED_TEST_SUITE_P and
// INSTANTIATE_TYPED_TEST_SUITE_P do the same for a set of tests written once and instantiated
// under a prefix wherever wanted. Each is registered where it is written, in the order written.

#include "gtest/front/test.h"

#include <cstddef>
#include <string>
#include <typeinfo>
#include <vector>

namespace testing {

template <class... Ts>
struct Types {};

namespace internal {

template <template <class> class... Tests>
struct Templates {};

// The type's name as the listing shows it (demangled where the compiler's library can).
std::string type_name(const std::type_info& type);

// The names REGISTER_TYPED_TEST_SUITE_P lists, from its text ("A, B, C").
std::vector<std::string> split_test_names(const char* text);

// The default name of the type at `index`: its index.
struct DefaultTypeNames {
    template <class T>
    static std::string GetName(int index) {
        return std::to_string(index);
    }
};

// The name generator a typed suite names, or the default.
template <class Namer = DefaultTypeNames>
struct NameGeneratorSelector {
    using type = Namer;
};

template <class TestClass>
class TypedFactory : public TestFactoryBase {
public:
    Test* CreateTest() override { return new TestClass; }
};

// Registers Test<T> for each T of the list, in suite PREFIX/FIXTURE/INDEX (or the name
// generator's name).
template <template <class> class Test, class Namer, class... Ts>
struct TypedRegistrar {
    static void add(const std::string& suite_base, const char* test_name, const char* file,
                    int line) {
        int index = 0;
        (add_one<Ts>(suite_base, test_name, file, line, index++), ...);
    }

    template <class T>
    static void add_one(const std::string& suite_base, const char* test_name, const char* file,
                        int line, int index) {
        register_typed_test(suite_base + "/" + Namer::template GetName<T>(index), test_name, file,
                            line, type_id<typename Test<T>::TestFixture>(),
                            Test<T>::gtest_set_up_suite_(), Test<T>::gtest_tear_down_suite_(),
                            new TypedFactory<Test<T>>, type_name(typeid(T)));
    }
};

template <template <class> class Test, class TypeList, class Namer>
struct TypedTest;
template <template <class> class Test, class... Ts, class Namer>
struct TypedTest<Test, Types<Ts...>, Namer> {
    static int add(const char* suite, const char* test_name, const char* file, int line) {
        TypedRegistrar<Test, Namer, Ts...>::add(suite, test_name, file, line);
        return 0;
    }
};

template <class TemplateList, class TypeList, class Namer>
struct TypedTestSuite;
template <template <class> class... Tests, class... Ts, class Namer>
struct TypedTestSuite<Templates<Tests...>, Types<Ts...>, Namer> {
    static int add(const char* prefix, const char* suite, const char* names) {
        std::string const base =
            *prefix == '\0' ? std::string(suite) : std::string(prefix) + "/" + suite;
        std::vector<std::string> const tests = split_test_names(names);
        // Type by type, each type's tests in the order registered.
        int index = 0;
        (add_type<Ts>(base, tests, index++), ...);
        return 0;
    }

    template <class T>
    static void add_type(const std::string& base, const std::vector<std::string>& tests,
                         int index) {
        std::size_t position = 0;
        (TypedRegistrar<Tests, Namer, T>::template add_one<T>(base, tests[position++].c_str(),
                                                              Tests<T>::gtest_file_(),
                                                              Tests<T>::gtest_line_, index),
         ...);
    }
};

} // namespace internal

} // namespace testing
