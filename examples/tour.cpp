// A tour of writing a suite: every way of registering a case and every kind of check. Most cases
// pass; `failures::shown` fails on purpose, to show what failed checks report.
#include <verdict/verdict.hpp>

#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int square(int x) {
    return x * x;
}

int parse_number(const std::string& text) {
    std::size_t used = 0;
    int const value = std::stoi(text, &used);
    if (used != text.size()) {
        throw std::invalid_argument("trailing characters in " + text);
    }
    return value;
}

} // namespace

// An ordinary case: comparisons print both sides when they fail.
VERDICT_TEST("arithmetic::squares_small_numbers") {
    VERDICT_ASSERT_EQ(square(3), 9);
    VERDICT_ASSERT_NE(square(-3), -9, "squares are never negative");
    VERDICT_ASSERT_LT(square(2), square(3));
}

// Marks: a unit case (its JUnit class and time thresholds), one left out of normal runs, and
// one that must fail.
VERDICT_TEST("parsing::reads_digits", verdict::marks().unit()) {
    VERDICT_ASSERT_EQ(parse_number("42"), 42);
    VERDICT_ASSERT_THROWS(parse_number("4x"), std::invalid_argument);
    VERDICT_ASSERT_NO_THROW(parse_number("-7"));
}

VERDICT_TEST("network::fetches_the_index", verdict::marks().ignored("needs the network")) {
    VERDICT_ASSERT(false, "never runs without --ignored");
}

VERDICT_TEST("parsing::refuses_empty_input", verdict::marks().should_fail("no digits")) {
    VERDICT_ASSERT(!std::string().empty(), "no digits");
}

// Floating point within a tolerance; non-fatal checks let the case go on to report each.
VERDICT_TEST("arithmetic::averages") {
    std::vector<double> const values = {0.1, 0.2, 0.3};
    double sum = 0;
    for (double const value : values) {
        sum += value;
    }
    VERDICT_ASSERT_NEAR(sum / 3, 0.2, 1e-12);
    VERDICT_CHECK_GE(values.size(), 3u);
    VERDICT_CHECK(sum > 0, "a sum of positive numbers");
}

// A fixture: made for the case by its constructor, destroyed after it by its destructor.
struct Inventory {
    Inventory() { stock = {{"apples", 3}, {"pears", 0}}; }
    std::map<std::string, int> stock;
};

VERDICT_TEST_F(Inventory, "inventory::counts_what_it_holds") {
    VERDICT_ASSERT_EQ(stock.size(), 2u);
    VERDICT_ASSERT_EQ(stock.at("apples"), 3);
}

// One case per row, each named after its row: squares/one, squares/two, squares/three.
struct Square {
    const char* name;
    int in;
    int out;
};
const Square squares[] = {{"one", 1, 1}, {"two", 2, 4}, {"three", 3, 9}};

VERDICT_TEST_P("squares", squares, row) {
    VERDICT_CONTEXT("squaring ", row.in);
    VERDICT_ASSERT_EQ(square(row.in), row.out);
}

// What a case prints is captured, also from threads it starts this way, and shown if it fails.
VERDICT_TEST("threads::helper_prints_into_the_case") {
    auto helper = verdict::capturing_thread([] { std::cout << "from a helper thread\n"; });
    helper.join();
}

// Failed checks: two non-fatal ones, each reported, then a fatal one that ends the case.
VERDICT_TEST("failures::shown") {
    for (int i = 1; i <= 2; ++i) {
        VERDICT_CONTEXT("round ", i);
        VERDICT_CHECK_EQ(square(i), i + 1);
    }
    VERDICT_ASSERT_EQ(std::string("tour"), "tuor", "the name is spelt backwards");
}

// A benchmark, measured with --bench and run once otherwise.
VERDICT_BENCH("bench::square") {
    int x = 12345;
    bencher.iter([&] { return square(x); });
}

// Runtime skips, tags, typed cases and sections. (Included here, so that the lines above stay
// where the README's output shows them.)
#include <cstdlib>

// A case that finds it cannot run here ends as ignored, with its reason; its tags are its CTest
// labels (`ctest -L gui`).
VERDICT_TEST("environment::needs_a_display", verdict::marks().tags("gui")) {
    if (std::getenv("TOUR_DISPLAY") == nullptr) {
        VERDICT_SKIP("no display");
    }
}

// One case per type: containers::start_empty<int> and containers::start_empty<std::string>.
VERDICT_TEST_T("containers::start_empty", int, std::string) {
    std::vector<TestType> const items;
    VERDICT_ASSERT(items.empty(), "a new vector is empty");
}

// Sections: the body runs once for each innermost section, the code around them every time; a
// failure inside names them ("in section: shrinks / to nothing").
VERDICT_TEST("containers::sections") {
    std::vector<int> items = {1, 2, 3};
    VERDICT_SECTION("grows") {
        items.push_back(4);
        VERDICT_ASSERT_EQ(items.size(), 4u);
    }
    VERDICT_SECTION("shrinks") {
        items.pop_back();
        VERDICT_ASSERT_EQ(items.size(), 2u);
        VERDICT_SECTION("to nothing") {
            items.clear();
            VERDICT_ASSERT(items.empty(), "nothing is left");
        }
    }
}

// Checks that show values (this block keeps to the end of the file, so that the lines above stay
// where they are).
#include <verdict/matchers.hpp>

#include <chrono>
#include <optional>
#include <utility>

// One argument: a comparison shows both sides when it fails, anything else that it does not
// hold. Matchers say in words what a value must be; a throws check may ask for what() too.
VERDICT_TEST("checks::in_words") {
    using namespace verdict;
    std::vector<std::string> const logs = {"alpha.log", "beta.log"};
    VERDICT_ASSERT(logs.size() == 2);
    VERDICT_CHECK(!logs.empty());
    VERDICT_ASSERT_THAT(logs, all_of(has_size(2), each(ends_with(".log"))));
    VERDICT_CHECK_THAT(logs.front(), any_of(starts_with("al"), matches("[a-z]+\\.txt")));
    VERDICT_CHECK_THAT(logs, unordered_elements_are("beta.log", contains("ph")));
    VERDICT_CHECK_THAT(logs, is_not(is_empty()));
    VERDICT_CHECK_THAT(logs, contains("beta.log"));
    std::vector<int> const odd = {3, 5};
    VERDICT_CHECK_THAT(odd, elements_are(3, predicate([](int n) { return n % 2 == 1; }, "is odd")));
    VERDICT_CHECK_THAT(0.1 + 0.2, near(0.3, 1e-9));
    VERDICT_ASSERT_THROWS(parse_number("4x"), std::invalid_argument, "trailing");
    VERDICT_CHECK_THROWS(parse_number("4x"), std::invalid_argument, ends_with("in 4x"));
}

// What failed checks show of values: maps as their pairs, optionals, durations with their unit.
VERDICT_TEST("failures::values_shown") {
    std::map<std::string, int> const stock = {{"apples", 3}, {"pears", 0}};
    VERDICT_CHECK(stock.size() > 2);
    VERDICT_CHECK_THAT(stock,
                       verdict::all_of(verdict::has_size(3),
                                       verdict::contains(decltype(stock)::value_type("plums", 1))));
    VERDICT_CHECK_EQ(std::optional<int>(), 3);
    VERDICT_CHECK_LT(std::chrono::milliseconds(250), std::chrono::seconds(0));
    VERDICT_ASSERT_THROWS(parse_number("4x"), std::invalid_argument, "digits");
}
