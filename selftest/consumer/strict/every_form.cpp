// Every public form of the runner, in a suite built with the strictest warnings a user may turn
// on (strict.cmake): the headers must add no warning to it. Every case passes.
#include <verdict/verdict.hpp>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum class Colour { Red, Green };
// Unscoped, unlike Colour, so its values convert to int on their own: the checks meet both kinds
// of enum.
enum Plain { first_plain, second_plain };

// Shown by its type and size: it has no operator<<.
struct Opaque {
    int a = 0;
    bool operator==(const Opaque&) const = default;
};

struct Printed {
    int value = 0;
    bool operator==(const Printed&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Printed& printed) {
        return out << "Printed{" << printed.value << "}";
    }
};

// The constructor sets count to 1 and the destructor clears it, so a body that reads 1 runs on an
// object that is built and not yet destroyed.
struct Counter {
    Counter() : count(1) {}
    ~Counter() { count = 0; }
    int count;
};

struct Row {
    const char* name;
    int in;
    int out;
};
const Row squares[] = {{"one", 1, 1}, {"two", 2, 4}, {"three", 3, 9}};

// Gives the length of the text, not a number read from it: "four" yields 4. An empty text gives an
// InvalidInput error. The explicit cast keeps the narrowing from size_t to int free of warnings.
verdict::Result<int> parsed(std::string_view text) {
    if (text.empty()) {
        return verdict::custom_error(verdict::IoErrorKind::InvalidInput, "nothing to parse");
    }
    return static_cast<int>(text.size());
}

verdict::Result<void> done() {
    return {};
}

} // namespace

// Signed and unsigned operands have to be compared by value. Under the built-in conversions on a
// 64-bit target, wide (-1) would turn into the largest size_t, and wide < size would be false.
VERDICT_TEST("checks::compare_mixed_integers") {
    std::size_t const size = 3;
    int const count = 3;
    long long const wide = -1;
    unsigned char const byte = 200;
    VERDICT_ASSERT_EQ(size, count);
    VERDICT_CHECK_NE(size, wide);
    VERDICT_ASSERT_LT(wide, size);
    VERDICT_CHECK_LE(count, 3u);
    VERDICT_ASSERT_GT(byte, 100);
    VERDICT_CHECK_GE(std::int8_t{-3}, -3, "with a message");
    VERDICT_ASSERT_EQ('x', 'x');
    VERDICT_CHECK_EQ(true, !false);
}

// The vectors stand in parentheses of their own because the preprocessor splits macro arguments at
// commas inside braces.
VERDICT_TEST("checks::compare_text_enums_ranges_and_opaque_values") {
    std::string const text = "tour";
    VERDICT_ASSERT_EQ(text, "tour");
    VERDICT_CHECK_NE(std::string_view("a"), "b", std::string("built only if it fails"));
    VERDICT_ASSERT_EQ(Colour::Red, Colour::Red);
    VERDICT_CHECK_NE(first_plain, second_plain);
    VERDICT_ASSERT_EQ((std::vector<int>{1, 2}), (std::vector<int>{1, 2}));
    VERDICT_CHECK_EQ(Opaque{}, Opaque{});
    VERDICT_ASSERT_EQ(Printed{4}, Printed{4});
    VERDICT_CHECK_EQ(nullptr, nullptr);
    VERDICT_ASSERT(!text.empty(), "the text is empty");
    VERDICT_CHECK(text.size() == 4, std::string("size ") + std::to_string(text.size()));
}

// 0.1 + 0.2 misses 0.3 by about 5.6e-17, well inside 1e-12. The bound is inclusive: 10 and 9
// differ by exactly the 1 allowed, and a tolerance of 0 accepts equal values.
VERDICT_TEST("checks::near_on_mixed_types") {
    VERDICT_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-12);
    VERDICT_CHECK_NEAR(1, 1.05, 0.1);
    VERDICT_ASSERT_NEAR(2.5f, 2.5, 1e-6, "float against double");
    VERDICT_CHECK_NEAR(std::size_t{10}, 9, 1);
    VERDICT_ASSERT_NEAR(-3, -3L, 0);
}

VERDICT_TEST("checks::throws_and_context") {
    VERDICT_CONTEXT("round ", 1, " of ", 2.5, ' ', Colour::Green);
    VERDICT_ASSERT_THROWS(throw std::runtime_error("no"), std::runtime_error);
    VERDICT_CHECK_THROWS(std::stoi("x"), std::invalid_argument);
    // The inner assertion fails by throwing AssertionFailure, which the outer one takes as the
    // expected exception, so the case goes on.
    VERDICT_ASSERT_THROWS(VERDICT_ASSERT(false, "inner"), verdict::AssertionFailure);
    VERDICT_ASSERT_NO_THROW(std::stoi("12"));
    VERDICT_CHECK_NO_THROW(static_cast<void>(0));
}

VERDICT_TEST("checks::results") {
    // VERDICT_OK follows the dot like a member and yields the value of a successful result; on a
    // Result<void>, as below, it stands as a statement of its own.
    int const length = parsed("four").VERDICT_OK;
    VERDICT_ASSERT_EQ(length, 4);
    done().VERDICT_OK;
    VERDICT_ASSERT(!parsed("").ok(), "an empty text parses");
    VERDICT_CHECK_EQ(verdict::show(parsed("ab").value()), "2");
}

VERDICT_TEST("marks::unit", verdict::marks().unit()) {}
VERDICT_TEST("marks::ignored", verdict::marks().ignored("shown as ignored")) {}
// The body has to fail for the case to pass, and its message carries the text given to
// should_fail.
VERDICT_TEST("marks::should_fail", verdict::marks().should_fail("wrong")) {
    VERDICT_ASSERT_EQ(1, 2, "wrong");
}
VERDICT_TEST("marks::of_kind", verdict::marks().of_kind(verdict::CaseKind::Doc)) {}

VERDICT_TEST_F(Counter, "fixture::made_for_the_case") {
    VERDICT_ASSERT_EQ(count, 1);
}

VERDICT_TEST_P("rows::by_name", squares, row) {
    VERDICT_ASSERT_EQ(row.in * row.in, row.out);
}

VERDICT_TEST_P("rows::by_index", (std::vector<double>{0.5, 1.5}), value, verdict::marks().unit()) {
    VERDICT_CHECK_GT(value, 0.0);
}

VERDICT_TEST("threads::capturing") {
    auto helper = verdict::capturing_thread([] { VERDICT_CHECK_EQ(1 + 1, 2); });
    VERDICT_ASSERT(helper.joinable(), "the helper is not running");
    helper.join();
    // A std::thread destroyed while joinable ends the process, so join has to come before the end
    // of the body.
    std::thread plain = verdict::capturing_thread([] {});
    plain.join();
}

// The first lambda returns its result to iter, while the second returns nothing and passes its
// value to black_box instead.
VERDICT_BENCH("bench::adds") {
    std::vector<unsigned char> const bytes(64, 1);
    bencher.bytes = bytes.size();
    bencher.iter([&] { return bytes.front() + bytes.back(); });
    bencher.iter([&] { verdict::black_box(bytes.size()); });
}

namespace {

void table_case() {
    VERDICT_ASSERT_EQ(verdict::show(2.5), "2.5");
}

verdict::EntryOutcome table_bench(verdict::Bencher& bencher) {
    bencher.iter([] { return 1; });
    return std::nullopt;
}

} // namespace

std::vector<verdict::Case> verdict::suite_cases() {
    return {
        verdict::bench("table::bench", table_bench).at(162, 24),
        verdict::test("table::case", table_case).at(163, 23).unit(),
        verdict::test("table::ignored", [] {}).ignored("in the table"),
        verdict::test("table::should_fail", [] { VERDICT_ASSERT(false, "expected"); })
            .should_fail("expected"),
    };
}

// Checks that show values, matchers, exception text and the values they show (at the end, so
// that the positions above stay as they are).
#include <verdict/matchers.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

namespace shop {
struct Price {
    long cents = 0;
    bool operator==(const Price&) const = default;
};
// Declared ahead of its definition, since a strict build may warn about an external function with
// no earlier declaration. It sits in the namespace of Price, where argument-dependent lookup finds
// it.
std::string verdict_show(const Price& price);
std::string verdict_show(const Price& price) {
    return std::to_string(price.cents) + "c";
}
} // namespace shop

VERDICT_TEST("values::one_argument") {
    std::vector<int> const numbers = {1, 2, 3};
    VERDICT_ASSERT(numbers.size() == 3u);
    VERDICT_CHECK(numbers.front() < numbers.back());
    VERDICT_ASSERT(!numbers.empty());
    VERDICT_CHECK(numbers.size() >= 3 && numbers[0] == 1);
    // By the built-in rules -1 would become the largest size_t and this would be false; it holds
    // because the check compares the two operands by value.
    VERDICT_ASSERT(std::size_t{1} > -1);
}

VERDICT_TEST("values::matchers") {
    using namespace verdict;
    std::string const name = "report-2026.log";
    std::vector<int> const numbers = {3, 1, 2};
    VERDICT_ASSERT_THAT(name, all_of(starts_with("report"), ends_with(".log"), contains("2026")));
    VERDICT_CHECK_THAT(name, matches("[a-z]+-[0-9]{4}\\.log"), "with a message");
    VERDICT_CHECK_THAT(numbers, any_of(is_empty(), has_size(3)));
    VERDICT_CHECK_THAT(numbers, each(is_not(0)));
    VERDICT_CHECK_THAT(numbers, contains(2));
    // elements_are goes by position, so 3, 1 and 2 have to be matched in that order, whereas
    // unordered_elements_are below accepts 1, 2, 3.
    VERDICT_CHECK_THAT(numbers,
                       elements_are(3, 1, predicate([](int n) { return n == 2; }, "is 2")));
    VERDICT_CHECK_THAT(numbers, unordered_elements_are(1, 2, 3));
    VERDICT_CHECK_THAT(2.0 / 3, near(0.667, 0.001));
    VERDICT_CHECK_THAT(7, near(5u, 2));
    VERDICT_ASSERT_THROWS(throw std::runtime_error("disk full"), std::runtime_error, "full");
    VERDICT_CHECK_THROWS(std::stoi("x"), std::invalid_argument, starts_with("sto"));
}

VERDICT_TEST("values::shown") {
    using namespace std::chrono_literals;
    std::map<std::string, int> const stock = {{"apples", 3}};
    VERDICT_CHECK_EQ(verdict::show(stock), "{(\"apples\", 3)}");
    VERDICT_CHECK_EQ(verdict::show(std::tuple(1, 'x', 2.5)), "(1, 'x', 2.5)");
    VERDICT_CHECK_EQ(verdict::show(std::optional<int>()), "nullopt");
    VERDICT_CHECK_EQ(verdict::show(std::variant<int, std::string>(4)), "4");
    VERDICT_CHECK_EQ(verdict::show(250ms), "250ms");
    VERDICT_CHECK_EQ(verdict::show(std::filesystem::path("a b")), "\"a b\"");
    // Widened to double, 0.1f would read 0.10000000149, so a float has to be shown at its own
    // precision.
    VERDICT_CHECK_EQ(verdict::show(0.1f), "0.1");
    VERDICT_CHECK_EQ(verdict::show('\''), "'\\''");
    VERDICT_CHECK_EQ(verdict::show(Colour::Green).back(), ')');
    VERDICT_CHECK_EQ(shop::Price{5}, shop::Price{5});
    VERDICT_CHECK_EQ(verdict::show(shop::Price{5}), "5c");
    char first[] = "abc";
    char second[] = "abc";
    // The arrays lie at different addresses, so this passes only because their text is compared.
    VERDICT_ASSERT_EQ(first, second);
    VERDICT_CHECK_NE(static_cast<const char*>(nullptr), "abc");
    // In unsigned arithmetic -1 less 1u would wrap to 4294967294; taken by value the distance is
    // 2, inside 5.
    VERDICT_ASSERT_NEAR(-1, 1u, 5u);
    VERDICT_CHECK_NEAR(std::int64_t{-3}, std::uint8_t{2}, 5.0);
}
