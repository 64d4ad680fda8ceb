// The checks suites write and the cases they register, in this process.
#include "runner/authoring/suite_table.hpp"
#include "runner/case/capture.hpp"
#include "runner/case/case_context.hpp"
#include "runner/run/entry.hpp"
#include "runner/run/run.hpp"

#include "support/support.hpp"

#include <verdict/matchers.hpp>
#include <verdict/verdict.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <variant>
#include <vector>

namespace {

// What fatal() hands back when a check stops the code: an empty optional means the check held, so
// a test can ask both whether it failed and with which words. The message is a copy, so it
// outlives the exception it came from.
struct Failure {
    std::string message;
    std::uint32_t line = 0;
};

// The failure a fatal check raised, if any.
template <class Check>
std::optional<Failure> fatal(Check&& check) {
    // Declared before the try block so that the capture lasts through the check and the handler,
    // keeping what is written to standard error during an expected failure out of the test's own
    // output.
    selftest::CapturedStderr quiet;
    // Other exception types are not caught here. They leave fatal() and fail the calling test, so
    // a check that throws something unexpected is not mistaken for one that held.
    try {
        check();
    } catch (const verdict::AssertionFailure& failure) {
        return Failure{*failure.message(), failure.where().line};
    }
    return std::nullopt;
}

enum class Colour { Red, Green };
// Has equality but no stream operator, so a failed check has to fall back to type and size. Two
// four-byte ints give the 8 bytes that the expected text names.
struct Opaque {
    int a = 0;
    int b = 0;
    bool operator==(const Opaque&) const = default;
};
// Has a stream operator, and the expected text is exactly what that operator writes, such as
// Printed{1}.
struct Printed {
    int value = 0;
    friend std::ostream& operator<<(std::ostream& out, const Printed& p) {
        return out << "Printed{" << p.value << "}";
    }
    bool operator==(const Printed&) const = default;
};

} // namespace

// Shown by a function of its own, found by argument-dependent lookup, over its operator<<.
namespace shop {
// The stream operator writes a word that appears in no expected text. If it were ever chosen over
// verdict_show, the row comparing vectors of prices would show {unused} and fail.
struct Price {
    long cents = 0;
    bool operator==(const Price&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Price&) { return out << "unused"; }
};
std::string verdict_show(const Price& price) {
    return std::to_string(price.cents) + "c";
}
} // namespace shop

namespace {

TEST(Checks, FailedComparisonsShowBothExpressionsAndValues) {
    int const two = 2;
    std::string const text = "a\tb";
    std::vector<int> const numbers = {1, 2, 3};
    // The expected text has three readings. A null pointer means the check must hold, "nan" means
    // the message is searched for one fragment, and other texts must equal the whole message.
    struct Row {
        std::optional<Failure> failure;
        const char* expected;
    };
    // Each check runs while this array is being built, in the order written, and the loop below
    // merely compares the stored results. The lambdas capture the locals above by reference, which
    // is sound because they are called at once.
    Row const rows[] = {
        {fatal([&] { VERDICT_ASSERT_EQ(two, 3); }),
         "`two == 3` does not hold\n  left: 2\n right: 3"},
        {fatal([&] { VERDICT_ASSERT_NE(two, 2, "must differ"); }),
         "must differ\n`two != 2` does not hold\n  left: 2\n right: 2"},
        {fatal([&] { VERDICT_ASSERT_LT(3, two); }),
         "`3 < two` does not hold\n  left: 3\n right: 2"},
        {fatal([&] { VERDICT_ASSERT_LE(3, two); }),
         "`3 <= two` does not hold\n  left: 3\n right: 2"},
        {fatal([&] { VERDICT_ASSERT_GT(two, 2); }),
         "`two > 2` does not hold\n  left: 2\n right: 2"},
        {fatal([&] { VERDICT_ASSERT_GE(1, two); }),
         "`1 >= two` does not hold\n  left: 1\n right: 2"},
        // Text is quoted with its control characters escaped.
        {fatal([&] { VERDICT_ASSERT_EQ(text, "a\nb"); }),
         "`text == \"a\\nb\"` does not hold\n  left: \"a\\tb\"\n right: \"a\\nb\""},
        {fatal([&] { VERDICT_ASSERT_EQ('x', 'y'); }),
         "`'x' == 'y'` does not hold\n  left: 'x'\n right: 'y'"},
        {fatal([&] { VERDICT_ASSERT_EQ(0.1 + 0.2, 0.3); }),
         "`0.1 + 0.2 == 0.3` does not hold\n  left: 0.30000000000000004\n right: 0.3"},
        {fatal([&] { VERDICT_ASSERT_EQ(true, false); }),
         "`true == false` does not hold\n  left: true\n right: false"},
        {fatal([&] {
             // The extra parentheses keep the macro from splitting its arguments at the comma
             // inside the braces. They are part of the expression's text, so the expected message
             // repeats them.
             VERDICT_ASSERT_EQ(numbers, (std::vector<int>{1, 2}));
         }),
         "`numbers == (std::vector<int>{1, 2})` does not hold\n  left: {1, 2, 3}\n right: {1, 2}"},
        {fatal([&] { VERDICT_ASSERT_EQ(Printed{1}, Printed{2}); }),
         "`Printed{1} == Printed{2}` does not hold\n  left: Printed{1}\n right: Printed{2}"},
        {fatal([&] { VERDICT_ASSERT_EQ(Colour::Red, Colour::Green); }),
         "`Colour::Red == Colour::Green` does not hold\n  left: (anonymous namespace)::Colour(0)\n"
         " right: (anonymous namespace)::Colour(1)"},
        // Anything else shows as its type and size.
        {fatal([&] { VERDICT_ASSERT_NE(Opaque{}, Opaque{}); }),
         "`Opaque{} != Opaque{}` does not hold\n  left: <(anonymous namespace)::Opaque, 8 bytes>\n"
         " right: <(anonymous namespace)::Opaque, 8 bytes>"},
        // Integers of mixed signedness compare by value.
        {fatal([&] { VERDICT_ASSERT_GT(std::size_t{1}, -1); }), nullptr},
        {fatal([&] { VERDICT_ASSERT_EQ(numbers.size(), 3); }), nullptr},
        {fatal([&] { VERDICT_ASSERT_NEAR(1.0, 1.5, 0.1); }),
         "`1.0` is not within `0.1` of `1.5`\n  left: 1\n right: 1.5\n  diff: 0.5 > 0.1"},
        {fatal([&] { VERDICT_ASSERT_NEAR(1.0, std::nan(""), 1.0); }), "nan"},
        {fatal([&] { VERDICT_ASSERT_NEAR(1.0, 1.05, 0.1); }), nullptr},
        {fatal([&] { VERDICT_ASSERT_THROWS(std::stoi("x"), std::invalid_argument); }), nullptr},
        {fatal([&] { VERDICT_ASSERT_THROWS(std::stoi("1"), std::invalid_argument); }),
         "`std::stoi(\"1\")` was to throw std::invalid_argument; it threw nothing"},
        {fatal([&] { VERDICT_ASSERT_THROWS(throw std::runtime_error("no"), std::logic_error); }),
         "`throw std::runtime_error(\"no\")` was to throw std::logic_error; it threw "
         "std::runtime_error: no"},
        // A third argument checks what(): a text it contains, or a matcher.
        {fatal([&] { VERDICT_ASSERT_THROWS(std::stoi("x"), std::invalid_argument, "stoi"); }),
         nullptr},
        {fatal([&] {
             // The thrown runtime_error counts as a std::exception because it derives from it.
             // What fails is the text: "disk full" does not contain "quota", and the message names
             // the type asked for, not the one thrown.
             VERDICT_ASSERT_THROWS(throw std::runtime_error("disk full"), std::exception, "quota");
         }),
         "`throw std::runtime_error(\"disk full\")` threw std::exception, whose what() does not "
         "match\n   value: \"disk full\"\nexpected: contains \"quota\""},
        {fatal([&] {
             // A matcher takes the place of the plain text here, so the last line of the message
             // describes it as "ends with" where the row above has "contains".
             VERDICT_ASSERT_THROWS(throw std::runtime_error("disk full"), std::runtime_error,
                                   verdict::ends_with("empty"));
         }),
         "`throw std::runtime_error(\"disk full\")` threw std::runtime_error, whose what() does "
         "not match\n   value: \"disk full\"\nexpected: ends with \"empty\""},
        {fatal([&] { VERDICT_ASSERT_NO_THROW(throw 7); }),
         "`throw 7` was to throw nothing; it threw int"},
        // One argument: a comparison at the top shows both sides, anything else does not hold.
        {fatal([&] { VERDICT_ASSERT(two + 5 < 5); }),
         "`two + 5 < 5` does not hold\n  left: 7\n right: 5"},
        {fatal([&] { VERDICT_ASSERT(text == "a\nb"); }),
         "`text == \"a\\nb\"` does not hold\n  left: \"a\\tb\"\n right: \"a\\nb\""},
        {fatal([&] { VERDICT_ASSERT(numbers.size() != 3u); }),
         "`numbers.size() != 3u` does not hold\n  left: 3\n right: 3"},
        {fatal([&] { VERDICT_ASSERT(std::size_t{1} > -1); }), nullptr},
        {fatal([&] { VERDICT_ASSERT(numbers.empty()); }), "`numbers.empty()` does not hold"},
        {fatal([&] { VERDICT_ASSERT(two == 2 && numbers.empty()); }),
         "`two == 2 && numbers.empty()` does not hold"},
        {fatal([&] { VERDICT_ASSERT(two & 1); }), "`two & 1` does not hold"},
        // `&&` keeps its short circuit: the right side is never evaluated here.
        {fatal([&] {
             // If the macro evaluated both operands to show them, *none would read through a null
             // pointer and bring down the test program. The expected message therefore has no left
             // and right lines.
             int const* none = nullptr;
             VERDICT_ASSERT(none != nullptr && *none == 1);
         }),
         "`none != nullptr && *none == 1` does not hold"},
        {fatal([&] {
             VERDICT_ASSERT((std::vector<int>{1, 2}) == numbers);
         }),
         "`(std::vector<int>{1, 2}) == numbers` does not hold\n  left: {1, 2}\n right: {1, 2, 3}"},
        // C strings compare as texts; a null pointer equals only another.
        {fatal([&] {
             // Two separate arrays with the same letters, so their addresses differ. A comparison
             // of pointers would call them unequal; this row passes because the characters are
             // compared.
             char first[] = "abc";
             char second[] = "abc";
             const char* none = nullptr;
             VERDICT_ASSERT_EQ(first, second);
             VERDICT_ASSERT_EQ(static_cast<const char*>(first), "abc");
             // Two null pointers count as equal, and the comparison must find that out without
             // reading characters through either of them.
             VERDICT_ASSERT_EQ(none, static_cast<const char*>(nullptr));
             // The one-argument form has to follow the same rule. The built-in == on two arrays
             // compares their addresses and would give false here.
             VERDICT_ASSERT(first == second);
         }),
         nullptr},
        {fatal([&] {
             char text_a[] = "abc";
             // The cast gives a pointer to non-const characters, a further type that must be
             // treated as text. The addresses differ but the texts are equal, so the check for
             // inequality has to fail.
             VERDICT_ASSERT_NE(static_cast<char*>(text_a), "abc");
         }),
         "`static_cast<char*>(text_a) != \"abc\"` does not hold\n  left: \"abc\"\n right: \"abc\""},
        {fatal([&] {
             // A null pointer is not the same as a text without characters: the two compare
             // unequal, and the message shows one as nullptr and the other as a pair of quotes.
             const char* none = nullptr;
             VERDICT_ASSERT_EQ(none, "");
         }),
         "`none == \"\"` does not hold\n  left: nullptr\n right: \"\""},
        // Integers are apart by their values, whatever their types.
        {fatal([&] { VERDICT_ASSERT_NEAR(-1, 1u, 5u); }), nullptr},
        {fatal([&] { VERDICT_ASSERT_NEAR(-1, 1u, 1); }),
         "`-1` is not within `1` of `1u`\n  left: -1\n right: 1\n  diff: 2 > 1"},
        {fatal([&] {
             // The true distance is 9223372036854775808 + 18446744073709551615 =
             // 27670116110564327423, which does not fit in 64 bits. The expected difference is the
             // largest unsigned value, so the distance stops there and does not wrap round to a
             // small number that could pass as near.
             std::int64_t const lowest = INT64_MIN;
             std::uint64_t const highest = UINT64_MAX;
             VERDICT_ASSERT_NEAR(lowest, highest, 1u);
         }),
         "`lowest` is not within `1u` of `highest`\n  left: -9223372036854775808\n"
         " right: 18446744073709551615\n  diff: 18446744073709551615 > 1"},
        // How values of each kind are shown.
        {fatal([&] {
             // The first pair needs outer parentheses because of the comma between its template
             // arguments. The second has its commas inside a call's own parentheses and needs
             // none.
             VERDICT_ASSERT_EQ((std::pair<std::string, int>("a", 1)),
                               std::pair(std::string("b"), 2));
         }),
         "`(std::pair<std::string, int>(\"a\", 1)) == std::pair(std::string(\"b\"), 2)` does not "
         "hold\n"
         "  left: (\"a\", 1)\n right: (\"b\", 2)"},
        {fatal([&] { VERDICT_ASSERT(std::tuple(1, 'x', 2.5) == std::tuple(1, 'y', 2.5)); }),
         "`std::tuple(1, 'x', 2.5) == std::tuple(1, 'y', 2.5)` does not hold\n"
         "  left: (1, 'x', 2.5)\n right: (1, 'y', 2.5)"},
        {fatal([&] {
             // A map shows as a list of its pairs, each displayed as a pair would be alone, so the
             // keys keep their quotes inside the braces.
             std::map<std::string, int> const counts = {{"a", 1}, {"b", 2}};
             VERDICT_ASSERT_THAT(counts, verdict::is_empty());
         }),
         "`counts` does not match\n   value: {(\"a\", 1), (\"b\", 2)}\nexpected: is empty"},
        {fatal([&] { VERDICT_ASSERT(std::optional<int>(3) == std::nullopt); }),
         "`std::optional<int>(3) == std::nullopt` does not hold\n  left: 3\n right: nullopt"},
        {fatal([&] { VERDICT_ASSERT_EQ(std::optional<int>(), std::optional<int>(3)); }),
         "`std::optional<int>() == std::optional<int>(3)` does not hold\n"
         "  left: nullopt\n right: 3"},
        {fatal([&] {
             // A variant shows the value it holds, without its index or type: the text appears as
             // "x" in quotes and the number as a bare 1.
             VERDICT_ASSERT_EQ((std::variant<int, std::string>("x")),
                               (std::variant<int, std::string>(1)));
         }),
         "`(std::variant<int, std::string>(\"x\")) == (std::variant<int, std::string>(1))` does "
         "not "
         "hold\n  left: \"x\"\n right: 1"},
        {fatal([&] { VERDICT_ASSERT_EQ(nullptr, nullptr, "never"); }), nullptr},
        {fatal([&] {
             using namespace std::chrono_literals;
             // The sides have different units and number types. 250ms is 0.25s, which is not less
             // than 0.1s, so the check fails, and each side is shown in its own unit without
             // conversion.
             VERDICT_ASSERT_LT(250ms, std::chrono::duration<double>(0.1));
         }),
         "`250ms < std::chrono::duration<double>(0.1)` does not hold\n  left: 250ms\n right: 0.1s"},
        {fatal([&] {
             // A tick of one fiftieth of a second has no unit name, so the ratio is written in
             // brackets. Three ticks are 0.06 seconds, far from two minutes.
             VERDICT_ASSERT_EQ((std::chrono::duration<int, std::ratio<1, 50>>(3)),
                               std::chrono::minutes(2));
         }),
         "`(std::chrono::duration<int, std::ratio<1, 50>>(3)) == std::chrono::minutes(2)` does not "
         "hold\n  left: 3[1/50]s\n right: 2min"},
        {fatal([&] { VERDICT_ASSERT_EQ(std::filesystem::path("logs/a b"), "logs"); }),
         "`std::filesystem::path(\"logs/a b\") == \"logs\"` does not hold\n  left: \"logs/a b\"\n"
         " right: \"logs\""},
        {fatal([&] { VERDICT_ASSERT_EQ(0.1f, 0.2f); }),
         "`0.1f == 0.2f` does not hold\n  left: 0.1\n right: 0.2"},
        {fatal([&] { VERDICT_ASSERT_EQ('\'', '"'); }),
         "`'\\'' == '\"'` does not hold\n  left: '\\''\n right: '\"'"},
        {fatal([&] {
             // The elements of a container are shown by the same rules as single values, so
             // verdict_show is found for each price and 5 cents become 5c inside the braces.
             VERDICT_ASSERT_EQ((std::vector<shop::Price>{{5}}), (std::vector<shop::Price>{{7}}));
         }),
         "`(std::vector<shop::Price>{{5}}) == (std::vector<shop::Price>{{7}})` does not hold\n"
         "  left: {5c}\n right: {7c}"},
    };
    for (auto const& row : rows) {
        // The null pointer must be ruled out first, because the next branch builds a string_view
        // from the text, which is undefined for null.
        if (row.expected == nullptr) {
            EXPECT_FALSE(row.failure) << (row.failure ? row.failure->message : "");
        } else if (std::string_view(row.expected) == "nan") {
            // Stops the test if there was no failure, since the next line reads through the
            // optional.
            ASSERT_TRUE(row.failure);
            // A distance to NaN does not count as near, even with a tolerance of 1.0. The search
            // is for the right-hand value alone, which leaves the wording of the rest of the
            // message open.
            EXPECT_NE(row.failure->message.find("right: nan"), std::string::npos);
        } else {
            // A row that held by mistake has no message to print, so its expected text is given to
            // tell which row it was.
            ASSERT_TRUE(row.failure) << row.expected;
            EXPECT_EQ(row.failure->message, row.expected);
        }
    }
}

TEST(Checks, AFailedCheckInsideTheExpressionIsNotTakenForAThrow) {
    auto const failure = fatal(
        [] { VERDICT_ASSERT_THROWS(VERDICT_ASSERT(false, "inner"), verdict::AssertionFailure); });
    // The inner failure is the exception the check expected: it passes.
    EXPECT_FALSE(failure);
    // The inner failure must pass through the outer check unchanged. Were it treated like other
    // exceptions, the message would say that the expression was to throw nothing, and the words
    // "inner" would not stand alone.
    auto const escaped = fatal([] { VERDICT_ASSERT_NO_THROW(VERDICT_ASSERT(false, "inner")); });
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->message, "inner");
}

// Non-fatal checks write a report and count themselves in the current case's context instead of
// throwing. The test sets up such a context by hand, lets five checks fail in it, then examines
// the count and the captured text.
TEST(Checks, ChecksReportWhereTheyAreWrittenAndTheirContext) {
    selftest::CapturedStderr reports;
    verdict::CaseDescriptor const descriptor;
    auto const context = std::make_shared<verdict::CaseContext>(0, descriptor, nullptr);
    // Set from __LINE__ on the same source line as the check in the loop, so the two numbers
    // agree. Putting the statements on separate lines would make the expected position wrong by
    // one.
    std::uint32_t line = 0;
    bool went_on = false;
    {
        // Makes this context the current one until the block ends, so the checks inside are
        // counted in it. The count and the reports are examined after the block.
        verdict::CaseContextScope const in_case(context);
        VERDICT_CONTEXT("outer");
        // Runs for 2 and 3. Both differ from 1, so the check in the loop fails twice.
        for (int i = 2; i < 4; ++i) {
            // The pieces are joined into one text, "row 2 of 3" and then "row 3 of 3". It stands
            // inside the loop body so that each round describes its own value.
            VERDICT_CONTEXT("row ", i, " of ", 3);
            // clang-format off
            line = __LINE__; VERDICT_CHECK_EQ(i, 1);
            // clang-format on
        }
        VERDICT_CHECK(1 + 1 == 2, "never shown");
        VERDICT_CHECK(1 + 1 == 3);
        VERDICT_CHECK_THAT(std::string("tmp"), verdict::starts_with("x"), "no x");
        VERDICT_CHECK_THROWS(throw std::runtime_error("full"), std::runtime_error, "empty");
        // Reached only if none of the failed checks above threw, which is what sets them apart
        // from the fatal ones.
        went_on = true;
    }
    EXPECT_TRUE(went_on);
    // Two failures come from the loop and one each from the plain check, the matcher check and the
    // throw check. The check that 1 + 1 is 2 holds and is not counted.
    EXPECT_EQ(context->failed_checks(), 5u);
    std::string const text = reports.text();
    std::string const at = "checks_test.cpp:" + std::to_string(line) + ":";
    EXPECT_NE(text.find(at), std::string::npos) << text;
    EXPECT_NE(text.find("`i == 1` does not hold\n  left: 2\n right: 1\n"
                        "context: outer\ncontext: row 2 of 3\n"),
              std::string::npos)
        << text;
    // The second round must report its own row. The outer context comes first and the inner one
    // after it.
    EXPECT_NE(text.find("left: 3\n right: 1\ncontext: outer\ncontext: row 3 of 3\n"),
              std::string::npos);
    EXPECT_EQ(text.find("never shown"), std::string::npos);
    EXPECT_NE(text.find("`1 + 1 == 3` does not hold\n  left: 2\n right: 3\ncontext: outer\n"),
              std::string::npos)
        << text;
    // The author's own message stands before the description of the failed match.
    EXPECT_NE(text.find("no x\n`std::string(\"tmp\")` does not match\n"), std::string::npos);
    EXPECT_NE(text.find("`throw std::runtime_error(\"full\")` threw std::runtime_error, whose "
                        "what() does not match\n"),
              std::string::npos);
    // The macro's name starts at column 30: twelve spaces of indentation, then seventeen
    // characters for the assignment and the blank after it. Changing that line's layout changes
    // this number.
    if (verdict::positions_at_macro_name) {
        EXPECT_NE(text.find(at + "30:\n"), std::string::npos) << "the column of the macro's name";
    }
}

// What a run made of these cases reports for each.
std::map<std::string, std::string> run_cases(const std::vector<verdict::Case>& cases) {
    // Does its work in case_result. The other callbacks answer with success so that the run goes
    // on to its end.
    struct Recorder : verdict::Reporter {
        std::map<std::string, std::string> results;
        verdict::Result<void> listing_start() override { return {}; }
        verdict::Result<void> case_listed(const verdict::CaseDescriptor&, bool) override {
            return {};
        }
        verdict::Result<void> listing_end(const verdict::ListingCounts&) override { return {}; }
        verdict::Result<void> run_start(std::uint64_t, std::optional<std::uint64_t>) override {
            return {};
        }
        verdict::Result<void> case_start(const verdict::CaseDescriptor&) override { return {}; }
        verdict::Result<void> case_timeout(const verdict::CaseDescriptor&) override { return {}; }
        verdict::Result<void> case_result(const verdict::CaseDescriptor& d,
                                          const verdict::CaseOutcome& outcome,
                                          std::optional<verdict::Duration>,
                                          const verdict::CapturedOutput& output,
                                          const verdict::RunCounters&) override {
            // The first line is the verdict and the rest is the case's captured output, so tests
            // look at the start for one and search the text for the other. Outcomes other than
            // Passed become "failed". A repeated name would overwrite the earlier entry.
            results[d.name] =
                (std::holds_alternative<verdict::Passed>(outcome) ? "ok\n" : "failed\n") + output;
            return {};
        }
        verdict::Result<bool> run_end(const verdict::RunCounters& c) override {
            return c.failed == 0;
        }
    } recorder;
    selftest::CapturedStderr quiet;
    // Asks whether the run itself could be carried out, not whether its cases passed. It is
    // expected to hold for runs with failing cases too.
    EXPECT_TRUE(verdict::run_with_reporter(verdict::RunnerOptions{}, cases, recorder, 1, {}).ok());
    return recorder.results;
}

// One case lets two checks fail and goes on; the other is marked as expected to fail with the text
// of the closing count. Together they show that the count is the case's failure message, which
// should_fail can match.
TEST(Checks, NonFatalFailuresFailTheCaseWhenItEndsSayingHowMany) {
    bool went_on = false;
    auto const results = run_cases({
        verdict::test("two_checks_fail",
                      [&] {
                          VERDICT_CHECK(false, "first");
                          VERDICT_CHECK_EQ(1, 2, "second");
                          went_on = true;
                      }),
        verdict::test("expected", [] { VERDICT_CHECK(false, "it fails"); })
            .should_fail("1 check failed"),
    });
    EXPECT_TRUE(went_on);
    std::string const& failed = results.at("two_checks_fail");
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with the word.
    EXPECT_EQ(failed.rfind("failed\n", 0), 0u);
    EXPECT_NE(failed.find(":\nfirst\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find(":\nsecond\n`1 == 2` does not hold"), std::string::npos);
    // The count is a further report after the two single ones, and its wording follows the number:
    // "1 check failed" in the other case, "2 checks failed" here.
    EXPECT_NE(failed.find(":\n2 checks failed\n"), std::string::npos) << failed;
    EXPECT_EQ(results.at("expected").rfind("ok\n", 0), 0u);
}

// A fixture that says what happened to it.
std::vector<std::string> fixture_events;
// Writes down its own construction and destruction, so the order of the entries shows when the
// fixture existed relative to the body.
struct Recorded {
    Recorded() { fixture_events.push_back("made"); }
    ~Recorded() { fixture_events.push_back("destroyed"); }
    int value = 41;
};
// The constructor throws, so no object comes into being: neither a body nor a destructor can run,
// and "never" must not turn up among the events.
struct FailsToSetUp {
    FailsToSetUp() { VERDICT_ASSERT(false, "no database"); }
    void verdict_body() { fixture_events.push_back("never"); }
};
struct FailsToTearDown {
    // Destructors are noexcept unless declared otherwise, and an exception leaving one would then
    // end the whole program. With noexcept(false) the failure can reach the code that runs the
    // case.
    ~FailsToTearDown() noexcept(false) { VERDICT_ASSERT(false, "could not clean up"); }
    void verdict_body() { fixture_events.push_back("body ran"); }
};
// The body fails on purpose, 41 against 42, after recording what it saw. The base's "destroyed"
// entry therefore shows that the fixture is destroyed although the body threw.
struct RecordedBody : Recorded {
    void verdict_body() {
        fixture_events.push_back("body saw " + std::to_string(value));
        VERDICT_ASSERT_EQ(value, 42);
    }
};

TEST(Registration, AFixtureIsMadeForItsCaseAndDestroyedAfterItAlsoWhenItFails) {
    // The list is shared by the fixtures at namespace level, so entries left from an earlier run
    // of this test would spoil the comparison.
    fixture_events.clear();
    auto const results = run_cases({
        verdict::test("body_fails", verdict::detail::fixture_entry<RecordedBody>()),
        verdict::test("set_up_fails", verdict::detail::fixture_entry<FailsToSetUp>()),
        verdict::test("tear_down_fails", verdict::detail::fixture_entry<FailsToTearDown>()),
    });
    // The first three entries come from the case whose body fails. The failed set-up adds none,
    // and the failed tear-down adds "body ran" before its destructor throws.
    EXPECT_EQ(fixture_events,
              (std::vector<std::string>{"made", "body saw 41", "destroyed", "body ran"}));
    EXPECT_NE(results.at("body_fails").find("`value == 42` does not hold"), std::string::npos);
    EXPECT_NE(results.at("set_up_fails").find(":\nno database\n"), std::string::npos);
    EXPECT_NE(results.at("tear_down_fails").find(":\ncould not clean up\n"), std::string::npos);
}

TEST(Registration, RowsBecomeCasesNamedAfterTheirRowOrIndex) {
    struct Named {
        const char* name;
        int value;
    };
    std::vector<Named> const named = {{"small", 1}, {"large", 1000}};
    auto const by_name = verdict::detail::parameterised(
        "sizes", named, [](const Named& row) { VERDICT_ASSERT_LT(row.value, 100); }, {});
    // Eleven rows are the smallest number whose last index, 10, has two digits. The first is then
    // padded to 00, which keeps the names in row order when they are sorted as text.
    std::vector<int> const numbers(11, 0);
    // The marks are given once for the whole set, and the loop below checks that each row's case
    // received them.
    auto const by_index = verdict::detail::parameterised(
        "zeros", numbers, [](int) {}, {}, verdict::marks().unit());
    std::vector<std::string> names;
    for (auto const& made : by_index) {
        names.push_back(made.descriptor.name);
        EXPECT_EQ(made.descriptor.case_kind, verdict::CaseKind::Unit);
    }
    EXPECT_EQ(names.front(), "zeros/00");
    EXPECT_EQ(names.back(), "zeros/10");
    // The cases are handed over in the reverse of row order. This does not matter to the checks
    // below, which look up results by name.
    auto const results = run_cases({by_name[1], by_name[0]});
    EXPECT_EQ(results.at("sizes/small").rfind("ok", 0), 0u);
    EXPECT_NE(results.at("sizes/large").find("left: 1000"), std::string::npos);
}

TEST(Registration, TheTableIsSortedAndANameGivenTwiceIsAFatalStop) {
    // Turns the fatal stop into its message, with no text standing for an accepted table. The
    // table itself is not needed, hence the cast to void.
    auto const table_failure = [](const std::vector<verdict::Case>& table) -> std::string {
        auto const failure = fatal([&] { (void)verdict::suite_table(table); });
        return failure ? failure->message : "";
    };
    // The cases share one position and an empty body, so the tables below differ in their names
    // and order alone.
    auto const named = [](const char* name) {
        return verdict::test(name, [] {}).at(1, 1);
    };
    EXPECT_EQ(table_failure({named("a"), named("b")}), "");
    // The message names the two neighbours in the order in which they stand in the table, the
    // larger name first.
    EXPECT_EQ(table_failure({named("b"), named("a")}),
              "the suite's case table is not sorted by name: \"b\" comes before \"a\"");
    EXPECT_EQ(table_failure({named("a"), named("a")}),
              "the suite's case table holds the name \"a\" twice");
}

TEST(Registration, BenchmarksMayReturnNothing) {
    int iterations = 0;
    auto made = verdict::bench(
        "counts", [&](verdict::Bencher& bencher) { bencher.iter([&] { ++iterations; }); });
    // Moves the builder into a finished case, as registration needs, before its entry is taken out
    // and called directly.
    verdict::Case const registered = std::move(made);
    ASSERT_TRUE(registered.is_benchmark());
    verdict::Bencher once(verdict::Bencher::Mode::Single);
    // std::get throws if the entry is of another kind, hence the check for a benchmark above. A
    // body that returns nothing gives an empty optional, not a result.
    EXPECT_FALSE(std::get<verdict::BenchEntry>(registered.entry)(once).has_value());
    // In single mode iter calls its function exactly once, so the counter, captured by reference,
    // stands at 1.
    EXPECT_EQ(iterations, 1);
}

} // namespace
