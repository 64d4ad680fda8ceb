/*
 * Turns parameterised tests and their value lists into ordinary registered tests. One ParamSuite
 * for each fixture class gathers patterns (the tests) and instantiations (prefix and values), in
 * whatever order they are added, and evaluates nothing yet. Its expand function later calls each
 * stored closure, which converts the generator to ParamGenerator<T>, and pairs every value with
 * every pattern. Each pair gets a Factory that owns a copy of the value and points the
 * thread-local behind GetParam at it just before making the fixture.
 */
#pragma once

// Value-parameterised tests: TEST_P writes a test of a fixture derived from TestWithParam<T>,
// INSTANTIATE_TEST_SUITE_P runs every TEST_P of that fixture once for each value a generator
// (Values, ValuesIn, Range, Bool, Combine) gives, named PREFIX/SUITE.TEST/INDEX (or the name a
// name generator makes of TestParamInfo). The tests are registered when the run begins, after the
// plain tests, suite by suite in the order their fixtures were first named.

#include "gtest/front/printers.h"
#include "gtest/front/test.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace testing {

template <class T>
class WithParamInterface {
public:
    using ParamType = T;
    virtual ~WithParamInterface() = default;

    // The value the test runs with: set on the test's thread as its fixture is made.
    static const ParamType& GetParam() { return *parameter_; }

    // One pointer for each thread and each T, shared by all fixtures with that parameter type. It
    // points into the Factory that last made a fixture on this thread, so that factory must
    // outlive the use of GetParam. A thread that a test starts itself has its own null pointer:
    // read the value on the test's thread and hand it over.
    static inline thread_local const ParamType* parameter_ = nullptr;
};

template <class T>
class TestWithParam : public Test, public WithParamInterface<T> {};

template <class T>
struct TestParamInfo {
    TestParamInfo(const T& a_param, std::size_t an_index) : param(a_param), index(an_index) {}
    T param;
    std::size_t index;
};

// A name generator: the value as PrintToString shows it.
struct PrintToStringParamName {
    template <class T>
    std::string operator()(const TestParamInfo<T>& info) const {
        return PrintToString(info.param);
    }
};

// The values a generator gives, in order.
template <class T>
class ParamGenerator {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::const_iterator;
    explicit ParamGenerator(std::vector<T> values)
        : values_(std::make_shared<const std::vector<T>>(std::move(values))) {}

    iterator begin() const { return values_->begin(); }
    iterator end() const { return values_->end(); }

private:
    // Shared and const, so copying a generator is cheap and iterators stay valid while any copy
    // lives.
    std::shared_ptr<const std::vector<T>> values_;
};

namespace internal {

// Values(a, b, ...): the values, converted to the parameter's type where the generator is used.
template <class... Ts>
class ValueArray {
public:
    explicit ValueArray(Ts... values) : values_(std::move(values)...) {}

    // T comes from the conversion's target, since Values cannot know the fixture's type: Values(1,
    // 2) can serve an int or a long parameter.
    template <class T>
    operator ParamGenerator<T>() const {
        return std::apply(
            [](const auto&... values) {
                return ParamGenerator<T>(std::vector<T>{static_cast<T>(values)...});
            },
            values_);
    }

private:
    std::tuple<Ts...> values_;
};

// Combine(g1, g2, ...): every tuple of one value of each, the last varying fastest.
template <class... Generators>
class CartesianProductHolder {
public:
    explicit CartesianProductHolder(const Generators&... generators) : generators_(generators...) {}

    template <class... Ts>
    operator ParamGenerator<std::tuple<Ts...>>() const {
        return product<Ts...>(std::index_sequence_for<Ts...>{});
    }

private:
    // The index sequence pairs the I-th generator with the I-th tuple member, so there must be as
    // many generators as members.
    template <class... Ts, std::size_t... I>
    ParamGenerator<std::tuple<Ts...>> product(std::index_sequence<I...>) const {
        std::tuple<std::vector<Ts>...> const each{
            values_of<Ts>(static_cast<ParamGenerator<Ts>>(std::get<I>(generators_)))...};
        std::vector<std::tuple<Ts...>> all;
        // The number of combinations. One empty generator makes it 0, so the loop below never runs
        // and never divides by a zero size.
        std::size_t total = 1;
        ((total *= std::get<I>(each).size()), ...);
        for (std::size_t n = 0; n < total; ++n) {
            std::size_t rest = n;
            std::size_t sizes[] = {std::get<I>(each).size()...};
            std::size_t positions[sizeof...(Ts)] = {};
            // Reads n as a number whose digits have the generators' sizes as bases, last digit
            // first. With sizes 2 and 3, n = 4 gives 4 % 3 = 1 for the last position, then 4 / 3 =
            // 1 and 1 % 2 = 1 for the first.
            for (std::size_t k = sizeof...(Ts); k-- > 0;) {
                positions[k] = rest % sizes[k];
                rest /= sizes[k];
            }
            all.emplace_back(std::get<I>(each)[positions[I]]...);
        }
        return ParamGenerator<std::tuple<Ts...>>(std::move(all));
    }

    // Returns a copy because the generator passed in may be a temporary that is gone once the
    // caller's tuple is built.
    template <class T>
    static std::vector<T> values_of(const ParamGenerator<T>& generator) {
        return std::vector<T>(generator.begin(), generator.end());
    }

    std::tuple<Generators...> generators_;
};

// Registers the tests of every parameterised suite; called once as the run begins.
void register_parameterized_suite(void (*expand)());
void expand_parameterized_suites();

template <class Fixture>
class ParamSuite {
public:
    using T = typename Fixture::ParamType;
    using Make = Test* (*)();

    // The first call for a fixture makes its suite and fixes the name; later calls ignore their
    // argument. The local static makes this work whichever file's initialisers run first.
    static ParamSuite& get(const char* name) {
        static ParamSuite* const made = [&] {
            auto* const suite = new ParamSuite(name);
            // Must only store the function: expand calls get again, which cannot be entered while
            // this initialiser is still running.
            register_parameterized_suite(&ParamSuite::expand);
            return suite;
        }();
        return *made;
    }

    int add_pattern(const char* name, const char* file, int line, Make make, SuiteHook set_up,
                    SuiteHook tear_down) {
        patterns_.push_back({name, file, line, make, set_up, tear_down});
        return 0;
    }

    // The arguments are a callable returning a tuple: the generator, then optionally a name
    // generator. It is copied into the closure and called at expansion, not here.
    template <class Arguments>
    int add_instantiation(const char* prefix, const char* file, int line, Arguments arguments) {
        instantiations_.push_back({prefix, file, line, [arguments] {
                                       auto const given = arguments();
                                       Instantiated made;
                                       // Here Values and Combine learn the parameter type, through
                                       // their conversion operators.
                                       ParamGenerator<T> const generator = std::get<0>(given);
                                       made.values.assign(generator.begin(), generator.end());
                                       // The >> closes the template argument list and then
                                       // compares the tuple's size with 1. The test is made at
                                       // compile time because std::get<1> would not compile for a
                                       // tuple of one.
                                       if constexpr (std::tuple_size_v < decltype(given) >> 1) {
                                           auto const& namer = std::get<1>(given);
                                           for (std::size_t i = 0; i < made.values.size(); ++i) {
                                               made.names.push_back(
                                                   namer(TestParamInfo<T>(made.values[i], i)));
                                           }
                                       }
                                       return made;
                                   }});
        return 0;
    }

private:
    struct Pattern {
        std::string name;
        const char* file;
        int line;
        Make make;
        SuiteHook set_up;
        SuiteHook tear_down;
    };
    struct Instantiated {
        std::vector<T> values;
        std::vector<std::string> names; // empty: by index
    };
    struct Instantiation {
        std::string prefix;
        const char* file;
        int line;
        std::function<Instantiated()> make;
    };

    class Factory : public TestFactoryBase {
    public:
        Factory(T value, Make make) : value_(std::move(value)), make_(make) {}
        Test* CreateTest() override {
            // Set before make_ runs, so the fixture's constructor and member initialisers can
            // already call GetParam.
            WithParamInterface<T>::parameter_ = &value_;
            return make_();
        }

    private:
        T value_;
        Make make_;
    };

    explicit ParamSuite(const char* name) : name_(name) {}

    // Goes by instantiation, then pattern, then value. Prefix P, suite S, tests A and B and two
    // values give P/S.A/0, P/S.A/1, P/S.B/0, P/S.B/1. Without instantiations or values nothing is
    // registered.
    static void expand() {
        // Null is fine as the name: this function is known to the registry only through the get
        // call that made the suite.
        ParamSuite& suite = get(nullptr);
        for (auto const& instantiation : suite.instantiations_) {
            // Called once for each instantiation, so all its patterns see the same values and
            // names.
            Instantiated const made = instantiation.make();
            std::string const suite_name = instantiation.prefix.empty()
                                               ? suite.name_
                                               : instantiation.prefix + "/" + suite.name_;
            for (auto const& pattern : suite.patterns_) {
                for (std::size_t i = 0; i < made.values.size(); ++i) {
                    std::string const index_name =
                        made.names.empty() ? std::to_string(i) : made.names[i];
                    // The factory copies the value, since made ends with this pass of the loop.
                    // TestInfo holds its factory in a unique_ptr.
                    register_parameterized_test(
                        suite_name, pattern.name + "/" + index_name, pattern.file, pattern.line,
                        type_id<Fixture>(), pattern.set_up, pattern.tear_down,
                        new Factory(made.values[i], pattern.make), PrintToString(made.values[i]));
                }
            }
        }
    }

    std::string name_;
    std::vector<Pattern> patterns_;
    std::vector<Instantiation> instantiations_;
};

} // namespace internal

// Taking the arguments by value turns a string literal into a const char*, which can still become
// a std::string on conversion.
template <class... Ts>
internal::ValueArray<Ts...> Values(Ts... values) {
    return internal::ValueArray<Ts...>(std::move(values)...);
}

inline internal::ValueArray<bool, bool> Bool() {
    return Values(false, true);
}

// start, start + step, ... while below end.
template <class T, class IncrementT>
ParamGenerator<T> Range(T start, T end, IncrementT step) {
    std::vector<T> values;
    // Range(0, 10, 3) gives 0, 3, 6, 9, and a start not below end gives nothing. The step must
    // raise the value, and the sum that reaches end must still fit T. The cast is for small types,
    // whose sum is an int.
    for (T value = start; value < end; value = static_cast<T>(value + step)) {
        values.push_back(value);
    }
    return ParamGenerator<T>(std::move(values));
}
template <class T>
ParamGenerator<T> Range(T start, T end) {
    return Range(start, end, 1);
}

template <class Iterator>
ParamGenerator<typename std::iterator_traits<Iterator>::value_type> ValuesIn(Iterator begin,
                                                                             Iterator end) {
    using T = typename std::iterator_traits<Iterator>::value_type;
    // Copies the elements, so the source range need not outlive the call.
    return ParamGenerator<T>(std::vector<T>(begin, end));
}
template <class T, std::size_t N>
ParamGenerator<T> ValuesIn(const T (&array)[N]) {
    return ValuesIn(array, array + N);
}
// A built-in array has no value_type, so it drops out of this overload and takes the one above.
template <class Container>
ParamGenerator<typename Container::value_type> ValuesIn(const Container& container) {
    return ValuesIn(container.begin(), container.end());
}

// Keeps copies of the generators unconverted until the tuple type is known. For a tuple of bool
// and int, Combine(Bool(), Values(1, 2)) gives (false, 1), (false, 2), (true, 1), (true, 2).
template <class... Generators>
internal::CartesianProductHolder<Generators...> Combine(const Generators&... generators) {
    return internal::CartesianProductHolder<Generators...>(generators...);
}

} // namespace testing
