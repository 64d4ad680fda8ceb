// A suite that shows every way a case can end, for users to copy and for the runner's own tests.
#include <verdict/verdict.hpp>

#include <cstdlib>
#include <optional>
#include <string_view>
// clang-format off
#include <chrono>
#include <iostream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// The bodies here only act out an ending: a plain return, returned text, a failed assertion or a
// thrown value. None registers itself; the table in suite_cases pairs each with a name, a source
// position and marks such as should_fail or ignored, so a body and its entry must change together.
verdict::EntryOutcome bench_sum_bytes(verdict::Bencher& bencher) {
    std::vector<unsigned char> const bytes(1024, 7);
    bencher.bytes = bytes.size();
    // The 0u start makes the sum unsigned: 1024 bytes of 7 give 7168. Passing it to black_box
    // keeps the optimizer from dropping the loop as unused work.
    bencher.iter([&] { verdict::black_box(std::accumulate(bytes.begin(), bytes.end(), 0u)); });
    return std::nullopt;
}

// Returns without calling iter, so the bencher has nothing timed.
verdict::EntryOutcome bench_without_measure(verdict::Bencher&) { return std::nullopt; }

void expect_fail_any() { VERDICT_ASSERT(false, "any failure"); }
// "boom" stands inside a longer message, while the next case's "bang" lacks it; both entries
// expect "boom".
void expect_fail_match() { VERDICT_ASSERT(false, "it went boom here"); }
void expect_fail_mismatch() { VERDICT_ASSERT(false, "bang"); }
// Returns normally although its entry demands a failure.
void expect_fail_not() {}

void fails_assertion() {
    int const left = 2;
    int const right = 3;
    VERDICT_ASSERT(left == right, "left was " + std::to_string(left) + ", right was " +
                                      std::to_string(right));
}

verdict::EntryOutcome fails_by_return() { return "returned failure"; }

// An int carries no what() text to report.
void fails_non_text() { throw 42; }

void ignored_plain() { VERDICT_ASSERT(false, "an ignored case ran"); }
void ignored_with_reason() {}

void parser_tests_empty() {}
void passes() {}

void prints_and_passes() {
    std::cout << "to stdout\n";
    std::cerr << "to stderr\n";
}

void prints_from_thread() {
    std::thread child = verdict::capturing_thread([] { std::cout << "from child thread\n"; });
    // Joining lets the child finish printing before the case ends; destroying a joinable
    // std::thread would terminate the process.
    child.join();
}

void sleeps() {
    char const* const setting = std::getenv("SHOWCASE_SLEEP_MS");
    // Unset means no delay, "250" means 250 ms; text without a leading number makes stoul throw,
    // ending the case.
    unsigned long const ms = setting != nullptr ? std::stoul(setting) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

std::vector<verdict::Case> verdict::suite_cases() {
    // Columns point at the function's name: 6 after "void ", 23 after "verdict::EntryOutcome ".
    return {
        verdict::bench("bench_sum_bytes", bench_sum_bytes).at(17, 23),
        verdict::bench("bench_without_measure", bench_without_measure).at(24, 23),
        verdict::test("expect_fail_any", expect_fail_any).at(26, 6).should_fail(),
        verdict::test("expect_fail_match", expect_fail_match).at(27, 6).should_fail("boom"),
        verdict::test("expect_fail_mismatch", expect_fail_mismatch).at(28, 6).should_fail("boom"),
        verdict::test("expect_fail_not", expect_fail_not).at(29, 6).should_fail(),
        verdict::test("fails_assertion", fails_assertion).at(31, 6),
        verdict::test("fails_by_return", fails_by_return).at(38, 23),
        verdict::test("fails_non_text", fails_non_text).at(40, 6),
        verdict::test("ignored_plain", ignored_plain).at(42, 6).ignored(),
        verdict::test("ignored_with_reason", ignored_with_reason).at(43, 6).ignored("slow"),
        verdict::test("parser::tests::empty", parser_tests_empty).at(45, 6).unit(),
        verdict::test("passes", passes).at(46, 6),
        verdict::test("prints_and_passes", prints_and_passes).at(48, 6),
        verdict::test("prints_from_thread", prints_from_thread).at(53, 6),
        verdict::test("sleeps", sleeps).at(58, 6),
    };
}
// The table gives the line and column where each case is written, and the runner's tests
// check reported positions in this file: its layout stays as it is.
// clang-format on
