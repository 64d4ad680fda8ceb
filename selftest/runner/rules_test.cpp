/*
 * Pins down small rules that runs depend on: reading decimals, the keyed hash and the shuffle
 * built on it, the choice of seed, and the limits taken from settings. Expected values are mostly
 * literals, so a changed rule shows up as a mismatch instead of being recomputed by the same code.
 * Tests of settings change the environment first and then call Settings::read() again, because a
 * value set after the read would not be seen. Refused settings are checked by the exact text of
 * the fatal message.
 */
#include "runner/case/failure_report.hpp"
#include "runner/front/run_rules.hpp"
#include "runner/platform/environment.hpp"
#include "runner/util/decimal.hpp"
#include "runner/util/siphash.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace {

using selftest::fatal_message;
using selftest::ScopedEnv;
using namespace std::chrono_literals;

TEST(UnsignedDecimal, AcceptsAPlusAndLeadingZerosAndGivesThreeReasons) {
    struct Row {
        std::string_view text;
        // Empty means the text must be refused, and only then is the reason compared.
        std::optional<std::uint64_t> value;
        std::string_view reason;
    };
    // The limit is that of 64 bits: 18446744073709551615 is the largest value accepted and one
    // more is too large. A sign with no digits counts as a bad digit, while only the empty text
    // gets the reason for emptiness.
    Row const rows[] = {
        {"0", 0, ""},
        {"+4", 4, ""},
        {"007", 7, ""},
        {"18446744073709551615", UINT64_MAX, ""},
        {"", {}, "cannot parse integer from empty string"},
        {"+", {}, "invalid digit found in string"},
        {"-", {}, "invalid digit found in string"},
        {"-1", {}, "invalid digit found in string"},
        {" 1", {}, "invalid digit found in string"},
        {"1_000", {}, "invalid digit found in string"},
        {"++1", {}, "invalid digit found in string"},
        {"18446744073709551616", {}, "number too large to fit in target type"},
        {"99999999999999999999999", {}, "number too large to fit in target type"},
    };
    for (auto const& row : rows) {
        auto const parsed = verdict::parse_unsigned_decimal(row.text);
        // Asks whether a value is expected, not whether it is nonzero: the row for "0" holds 0 and
        // still belongs in this branch.
        if (row.value) {
            ASSERT_TRUE(parsed.ok()) << row.text;
            EXPECT_EQ(parsed.value(), *row.value) << row.text;
        } else {
            ASSERT_FALSE(parsed.ok()) << row.text;
            EXPECT_EQ(verdict::reason_text(parsed.error()), row.reason) << row.text;
        }
    }
}

TEST(SipHash, MatchesThePublishedVectors) {
    // Key 00..0f; vector n hashes the bytes 00..n-1.
    std::string message;
    for (int i = 0; i < 64; ++i) {
        message += static_cast<char>(i);
    }
    // The key bytes are read as two little-endian words, so byte 00 ends up lowest in the first
    // and byte 08 lowest in the second.
    std::uint64_t const k0 = 0x0706050403020100ULL;
    std::uint64_t const k1 = 0x0f0e0d0c0b0a0908ULL;
    // The last two arguments are the compression and finalization rounds, so 2, 4 is SipHash-2-4
    // and 1, 3 is SipHash-1-3.
    auto const with = [&](std::size_t length, int c, int d) {
        return verdict::siphash(std::string_view(message).substr(0, length), k0, k1, c, d);
    };
    EXPECT_EQ(with(0, 2, 4), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(with(1, 2, 4), 0x74f839c593dc67fdULL);
    EXPECT_EQ(with(8, 2, 4), 0x93f5f5799a932462ULL);
    EXPECT_EQ(with(15, 2, 4), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(with(63, 2, 4), 0x958a324ceb064572ULL);
    // The lengths sit around the eight-byte block: 0 has no message bytes, 7 and 15 leave the
    // longest tail, 8 and 16 leave none, and 63 is seven full blocks and a tail of seven.
    EXPECT_EQ(with(0, 1, 3), 0xabac0158050fc4dcULL);
    EXPECT_EQ(with(1, 1, 3), 0xc9f49bf37d57ca93ULL);
    EXPECT_EQ(with(7, 1, 3), 0xd3927d989bb11140ULL);
    EXPECT_EQ(with(8, 1, 3), 0x369095118d299a8eULL);
    EXPECT_EQ(with(15, 1, 3), 0xd320d86d2a519956ULL);
    EXPECT_EQ(with(16, 1, 3), 0xcc4fdd1a7d908b66ULL);
    EXPECT_EQ(with(63, 1, 3), 0x9d199062b7bbb3a8ULL);
}

TEST(Shuffle, OrderIsAFunctionOfTheSeedAndTheNames) {
    // Orders worked out independently of this code, from the published hash.
    std::vector<std::string> const names = {
        "message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"};
    struct Row {
        std::uint64_t seed;
        // Indexes into names in the expected order: for seed 0, {0, 2, 1} puts the stdin case
        // second and the positional case last.
        std::vector<int> order;
    };
    Row const rows[] = {
        {0, {0, 2, 1}}, {1, {2, 0, 1}}, {2, {1, 0, 2}}, {42, {2, 1, 0}}, {UINT64_MAX, {0, 1, 2}}};
    for (auto const& row : rows) {
        // The shuffle reorders its argument in place, so each seed needs a fresh copy to start
        // from the same order.
        auto shuffled = names;
        verdict::shuffle_order(row.seed, shuffled, [](const std::string& name) {
            return verdict::ShuffleKey{name, false};
        });
        std::vector<std::string> expected;
        for (int const at : row.order) {
            expected.push_back(names[static_cast<std::size_t>(at)]);
        }
        EXPECT_EQ(shuffled, expected) << row.seed;
    }

    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back("case_0" + std::to_string(i));
    }
    verdict::shuffle_order(12345, ten, [](const std::string& name) {
        return verdict::ShuffleKey{name, false};
    });
    EXPECT_EQ(ten,
              (std::vector<std::string>{"case_06", "case_01", "case_03", "case_04", "case_00",
                                        "case_08", "case_05", "case_02", "case_09", "case_07"}));
}

TEST(Shuffle, PaddingMarkChangesTheOrderAndSmallListsStay) {
    // Names and seed are the same in both lists, so a different order can come only from the
    // padding mark being part of what is hashed.
    auto const keys = [](bool padded) {
        return std::vector<verdict::ShuffleKey>{{"a", padded}, {"b", padded}, {"c", padded},
                                                {"d", padded}, {"e", padded}, {"f", padded}};
    };
    EXPECT_NE(verdict::shuffled_positions(9, keys(false)),
              verdict::shuffled_positions(9, keys(true)));
    // A single key can only stay at position 0, and no keys give no positions.
    EXPECT_EQ(verdict::shuffled_positions(9, {{"only", false}}), std::vector<std::size_t>{0});
    EXPECT_TRUE(verdict::shuffled_positions(9, {}).empty());
}

TEST(ShuffleSeed, GivenSeedWinsAndShufflingWithoutOneUsesTheClock) {
    EXPECT_EQ(verdict::choose_shuffle_seed(7, false), 7u);
    EXPECT_EQ(verdict::choose_shuffle_seed(7, true), 7u);
    EXPECT_EQ(verdict::choose_shuffle_seed(std::nullopt, false), std::nullopt);
    // Read before the seed is chosen, so a seed made of the system clock's nanoseconds cannot be
    // smaller. The exact value cannot be predicted, hence only a lower bound.
    auto const before =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    auto const chosen = verdict::choose_shuffle_seed(std::nullopt, true);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_GE(*chosen, before);
}

TEST(WorkerCount, SettingMustBeAPositiveInteger) {
    ScopedEnv env;
    // Zero parses as a decimal but is no usable count, so it is refused here. A variable set to
    // the empty text is an error too, unlike one that is not set at all.
    for (auto const* bad : {"0", "-1", "four", "", " 2"}) {
        env.set("VERDICT_TEST_THREADS", bad);
        EXPECT_EQ(fatal_message([] { verdict::default_worker_count(verdict::Settings::read()); }),
                  std::string("VERDICT_TEST_THREADS is `") + bad +
                      "`, should be a positive integer.");
    }
    env.set("VERDICT_TEST_THREADS", "+4");
    EXPECT_EQ(verdict::default_worker_count(verdict::Settings::read()), 4u);
    // Without the setting the count may differ between machines, so only the minimum of one worker
    // is certain.
    env.unset("VERDICT_TEST_THREADS");
    EXPECT_GE(verdict::default_worker_count(verdict::Settings::read()), 1u);
}

TEST(TimeThreshold, SettingIsTwoMillisecondCountsWithFourMessagesInOrder) {
    ScopedEnv env;
    verdict::TimeThreshold const fallback{1ms, 2ms};
    // Reads the environment anew on each call, so every change below takes effect in the next
    // check.
    auto const read = [&] {
        return verdict::read_time_threshold(verdict::Settings::read(), verdict::Setting::UnitTime,
                                            fallback);
    };

    env.unset("VERDICT_TIME_UNIT");
    EXPECT_EQ(read(), fallback);
    // Equal times are allowed: the warn time has to be at most the critical time, not below it.
    env.set("VERDICT_TIME_UNIT", "500,500");
    EXPECT_EQ(read(), (verdict::TimeThreshold{500ms, 500ms}));
    env.set("VERDICT_TIME_UNIT", "+10,0020");
    EXPECT_EQ(read(), (verdict::TimeThreshold{10ms, 20ms}));

    struct Row {
        const char* value;
        const char* message;
    };
    // The rows show the order of the checks. The comma comes first, then the first number, so
    // "x,abc" complains about x and not abc. The text is cut at the first comma only, which leaves
    // "2,3" as the second number of "1,2,3". The two times are compared last, once both have
    // parsed.
    Row const rows[] = {
        {"500",
         "Duration variable VERDICT_TIME_UNIT expected to have 2 numbers separated by comma, but "
         "got 500"},
        {"500,abc",
         "Duration value in variable VERDICT_TIME_UNIT is expected to be a number, but got abc"},
        {"x,abc",
         "Duration value in variable VERDICT_TIME_UNIT is expected to be a number, but got x"},
        {"1,2,3",
         "Duration value in variable VERDICT_TIME_UNIT is expected to be a number, but got 2,3"},
        {"900,500", "Test execution warn time should be less or equal to the critical time"},
        {"",
         "Duration variable VERDICT_TIME_UNIT expected to have 2 numbers separated by comma, but "
         "got "},
    };
    for (auto const& row : rows) {
        env.set("VERDICT_TIME_UNIT", row.value);
        EXPECT_EQ(fatal_message(read), row.message) << row.value;
    }
}

TEST(TimeThreshold, EachKindHasItsOwnTimesAndReachingIsInclusive) {
    verdict::TimeOptions const options;
    verdict::CaseDescriptor descriptor;
    EXPECT_EQ(verdict::warn_time(options, descriptor), 500ms);
    EXPECT_EQ(verdict::critical_time(options, descriptor), 1000ms);
    // A time equal to the limit already reaches it, while 999ms stays short of 1000ms.
    EXPECT_TRUE(verdict::reaches(500ms, verdict::warn_time(options, descriptor)));
    EXPECT_FALSE(verdict::reaches(999ms, verdict::critical_time(options, descriptor)));
    EXPECT_TRUE(verdict::reaches(1000ms, verdict::critical_time(options, descriptor)));
    descriptor.case_kind = verdict::CaseKind::Unit;
    EXPECT_EQ(verdict::critical_time(options, descriptor), 100ms);
    // A case of unknown kind gets far longer limits, a minute and two minutes, than the 500ms and
    // 1000ms of a default descriptor.
    descriptor.case_kind = verdict::CaseKind::Unknown;
    EXPECT_EQ(verdict::warn_time(options, descriptor), 60s);
    EXPECT_EQ(verdict::critical_time(options, descriptor), 120s);
}

} // namespace

namespace {

TEST(StackSize, WorkersGetTwoMebibytesUnlessTheSettingSaysOtherwise) {
    // Read once per process: this test process has the setting unset (ctest's environment).
    if (verdict::platform::env_native("VERDICT_MIN_STACK")) {
        // Skipped instead of clearing the variable, since the size may already have been read in
        // this process and would not change.
        GTEST_SKIP() << "VERDICT_MIN_STACK is set in this environment";
    }
    // The size is in bytes: 2 shifted left by 20 is 2097152.
    EXPECT_EQ(verdict::worker_stack_size(), 2u << 20);
}

} // namespace
