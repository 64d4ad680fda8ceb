// Matchers: what each accepts and refuses, and the words a failed one is reported in.
#include "support/support.hpp"

#include <verdict/matchers.hpp>
#include <verdict/verdict.hpp>

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using selftest::fatal_message;

// The same three containers serve nearly the whole table, so a matcher is shown to accept one
// description and refuse a close neighbour of it, such as "lo w" against "low".
TEST(Matchers, EachAcceptsWhatItDescribesAndRefusesTheRest) {
    using namespace verdict;
    std::string const text = "hello world";
    // The numbers are left unsorted on purpose: elements_are(3, 1, 2) must pass and
    // elements_are(1, 2, 3) must fail, while the unordered form accepts the second list.
    std::vector<int> const numbers = {3, 1, 2};
    // A std::list has no random access, so the rows that use it need matchers that work by
    // iteration. Both words start with "a", which makes pairing matter: starts_with("a") fits
    // either word but "ab" fits just the first, so taking the first fit for starts_with("a") would
    // leave "ab" facing "ac".
    std::list<std::string> const words = {"ab", "ac"};
    struct Row {
        bool matched;
        bool expected;
        const char* what;
    };
    // The matchers run while this array is initialized, so a row holds a finished result and
    // `what` is the one clue to which matcher failed.
    Row const rows[] = {
        {contains("lo w").matches(text), true, "substring"},
        {contains("low").matches(text), false, "no substring"},
        {contains(2).matches(numbers), true, "element"},
        {contains(7).matches(numbers), false, "no element"},
        {contains(starts_with("ac")).matches(words), true, "element by matcher"},
        {starts_with("hell").matches(text), true, "start"},
        {ends_with("hell").matches(text), false, "not the end"},
        {matches("h.*d").matches(text), true, "whole text"},
        {matches("h.*o").matches(text), false, "only a part"},
        {matches("(").matches(text), false, "invalid expression"},
        {is_empty().matches(std::string()), true, "empty text"},
        {is_empty().matches(numbers), false, "not empty"},
        {has_size(3).matches(numbers), true, "size"},
        {has_size(11).matches(text), true, "text size"},
        {each(starts_with("a")).matches(words), true, "each"},
        {each(1).matches(numbers), false, "not each"},
        {elements_are(3, 1, 2).matches(numbers), true, "in order"},
        {elements_are(1, 2, 3).matches(numbers), false, "out of order"},
        {elements_are(3, 1).matches(numbers), false, "too few"},
        {unordered_elements_are(1, 2, 3).matches(numbers), true, "any order"},
        {unordered_elements_are(1, 1, 3).matches(numbers), false, "one twice"},
        {unordered_elements_are(starts_with("a"), "ab").matches(words), true, "needs pairing"},
        {all_of(has_size(3), contains(1)).matches(numbers), true, "all"},
        {all_of(has_size(3), contains(9)).matches(numbers), false, "not all"},
        {any_of(has_size(9), contains(1)).matches(numbers), true, "any"},
        {is_not(contains(9)).matches(numbers), true, "not"},
        {near(2.5, 0.01).matches(2.505), true, "near"},
        {near(2.5, 0.01).matches(2.6), false, "not near"},
        {predicate([](int n) { return n % 2 == 0; }, "is even").matches(4), true, "predicate"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every row that is wrong.
    for (auto const& row : rows) {
        EXPECT_EQ(row.matched, row.expected) << row.what;
    }
}

// The assertions run inside lambdas handed to fatal_message, which gives back the failure text as
// a string. The last row passes its assertion and shows that success yields an empty string.
TEST(Matchers, AFailedOneShowsTheValueAndWhatWasExpectedInWords) {
    using namespace verdict;
    std::vector<int> const numbers = {1, 2};
    std::string const name = "tmp.log";
    struct Row {
        std::string failure;
        const char* expected;
    };
    // The expression appears as written in the source, and a message given as third argument comes
    // on a line before it. A combined matcher is put in parentheses when it is nested in another
    // one, but not when it stands at the top.
    Row const rows[] = {
        {fatal_message([&] { VERDICT_ASSERT_THAT(numbers, all_of(contains(7), has_size(3))); }),
         "`numbers` does not match\n   value: {1, 2}\nexpected: contains 7 and has size 3"},
        {fatal_message([&] { VERDICT_ASSERT_THAT(name, contains("x"), "no x"); }),
         "no x\n`name` does not match\n   value: \"tmp.log\"\nexpected: contains \"x\""},
        {fatal_message(
             [&] { VERDICT_ASSERT_THAT(name, any_of(starts_with("a"), ends_with(".txt"))); }),
         "`name` does not match\n   value: \"tmp.log\"\n"
         "expected: starts with \"a\" or ends with \".txt\""},
        {fatal_message([&] { VERDICT_ASSERT_THAT(name, matches("[a-z]+")); }),
         "`name` does not match\n   value: \"tmp.log\"\n"
         "expected: matches the regular expression \"[a-z]+\""},
        {fatal_message([&] { VERDICT_ASSERT_THAT(numbers, elements_are(1, is_not(2))); }),
         "`numbers` does not match\n   value: {1, 2}\nexpected: has the elements {1, (not (equals "
         "2))}"},
        {fatal_message([&] { VERDICT_ASSERT_THAT(numbers, unordered_elements_are(2, 3)); }),
         "`numbers` does not match\n   value: {1, 2}\n"
         "expected: has the elements {2, 3} in any order"},
        {fatal_message([&] {
             // The predicate's own description is placed after "such that it", so it has to read
             // as a verb phrase. The value 1 fails n > 1 and 2 passes, which is enough to fail the
             // whole.
             VERDICT_ASSERT_THAT(numbers,
                                 each(predicate([](int n) { return n > 1; }, "is above 1")));
         }),
         "`numbers` does not match\n   value: {1, 2}\n"
         "expected: has every element such that it is above 1"},
        {fatal_message([&] {
             // has_size(2) holds here, but contains(7) does not, so the inner all_of fails, and
             // is_empty() fails as well. The report names the full condition, including the part
             // that held.
             VERDICT_ASSERT_THAT(numbers, any_of(all_of(contains(7), has_size(2)), is_empty()));
         }),
         "`numbers` does not match\n   value: {1, 2}\n"
         "expected: (contains 7 and has size 2) or is empty"},
        {fatal_message([&] { VERDICT_ASSERT_THAT(numbers, is_empty()); }),
         "`numbers` does not match\n   value: {1, 2}\nexpected: is empty"},
        {fatal_message([&] { VERDICT_ASSERT_THAT(0.5, near(1.0, 0.25)); }),
         "`0.5` does not match\n   value: 0.5\nexpected: is within 0.25 of 1"},
        {fatal_message([&] { VERDICT_ASSERT_THAT(numbers, has_size(2)); }), ""},
    };
    for (auto const& row : rows) {
        // One side is a std::string, so this compares the characters and not two pointers.
        EXPECT_EQ(row.failure, row.expected);
    }
    // The library's own words for what is wrong with the expression follow.
    EXPECT_TRUE(fatal_message([&] { VERDICT_ASSERT_THAT(name, matches("(")); })
                    .starts_with("`name` does not match\n   value: \"tmp.log\"\nexpected: matches "
                                 "the regular expression \"(\" (not a valid one: "));
}

} // namespace
