// Tests written for GoogleTest, built against the front (verdict::gtest_main): a test for each
// way one ends, a fixture with suite hooks, a suite whose set-up fails, disabled tests, and the
// checks whose meaning differs from verdict's own.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

TEST(Ends, Passes) {
    std::printf("printed by Passes\n");
}

TEST(Ends, FailsAndGoesOn) {
    EXPECT_EQ(1, 2) << "first";
    EXPECT_TRUE(false);
}

TEST(Ends, Skips) {
    GTEST_SKIP() << "not here";
}

TEST(Ends, DISABLED_IsOff) {
    ADD_FAILURE() << "a disabled test ran";
}

TEST(Ends, Throws) {
    throw std::runtime_error("out of the body");
}

namespace {

std::vector<std::string> events;

void helper_asserts() {
    ASSERT_EQ(1, 0) << "in the helper";
    events.push_back("the helper went on after its ASSERT_");
}

} // namespace

// The suite's hooks and its tests' steps, in the order they ran, checked by its last test.
class Order : public testing::Test {
protected:
    static void SetUpTestSuite() { events.push_back("suite set-up"); }
    static void TearDownTestSuite() {
        std::printf("suite tear-down after %zu events\n", events.size());
    }
    void SetUp() override { events.push_back("set-up"); }
    void TearDown() override { events.push_back("tear-down"); }
};

TEST_F(Order, First) {
    events.push_back("First");
}

TEST_F(Order, AssertReturnsFromTheHelperOnly) {
    helper_asserts();
    EXPECT_TRUE(HasFatalFailure());
    events.push_back("the test went on");
}

TEST_F(Order, Last) {
    std::vector<std::string> const expected = {"suite set-up", "set-up", "First",
                                               "tear-down",    "set-up", "the test went on",
                                               "tear-down",    "set-up"};
    EXPECT_EQ(events, expected);
}

class BrokenSetUp : public testing::Test {
protected:
    static void SetUpTestSuite() { FAIL() << "the suite's set-up failed"; }
};

TEST_F(BrokenSetUp, NeverRuns) {
    ADD_FAILURE() << "ran after its suite's set-up failed";
}

TEST(DISABLED_Suite, IsOff) {
    ADD_FAILURE() << "a disabled suite ran";
}

TEST(Semantics, CStringsCompareByAddressWithEq) {
    char const first[] = "same";
    char const second[] = "same";
    EXPECT_STREQ(first, second);
    EXPECT_NE(static_cast<const char*>(first), static_cast<const char*>(second));
}

TEST(Semantics, IntegersCompareByTheLanguagesRules) {
    EXPECT_EQ(-1, -1L);
    EXPECT_LT(-1, 1);
    EXPECT_EQ(2u, 2);
}

TEST(Semantics, FloatsWithinFourUlps) {
    EXPECT_DOUBLE_EQ(1.0, 1.0 + 4 * 2.220446049250313e-16 / 2);
    EXPECT_FLOAT_EQ(0.1f + 0.2f, 0.3f);
    EXPECT_NEAR(1.0, 1.05, 0.1);
}

TEST(Semantics, MessagesAreBuiltOnlyOnFailure) {
    int built = 0;
    auto const count = [&] {
        return ++built;
    };
    EXPECT_EQ(1, 1) << count();
    EXPECT_EQ(built, 0);
}

TEST(Semantics, Exceptions) {
    EXPECT_THROW(throw std::logic_error("x"), std::logic_error);
    EXPECT_ANY_THROW(throw 1);
    EXPECT_NO_THROW((void)0);
}

// Crashes the process, or hangs, when asked: the reports must still end whole.
TEST(Crash, WhenAsked) {
    if (std::getenv("GTEST_FRONT_SUITE_CRASH") != nullptr) {
        std::abort();
    }
    if (std::getenv("GTEST_FRONT_SUITE_HANG") != nullptr) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

namespace {

struct Opaque {
    int first;
    int second;
};
bool operator==(const Opaque&, const Opaque&) {
    return false;
}

struct Shown {
    int value;
};
bool operator==(const Shown& a, const Shown& b) {
    return a.value == b.value;
}
void PrintTo(const Shown& shown, std::ostream* os) {
    *os << "Shown(" << shown.value << ")";
}

} // namespace

// How failures show their values: each check fails on purpose.
TEST(Messages, APointerIsItsAddress) {
    int x = 0;
    EXPECT_EQ(nullptr, &x);
}

TEST(Messages, CStringsComparedByAddressAreShownAsAddresses) {
    char const first[] = "same";
    char const second[] = "same";
    EXPECT_EQ(static_cast<const char*>(first), static_cast<const char*>(second));
}

TEST(Messages, AValueWithoutAFormIsItsBytesAndPrintToIsUsed) {
    Opaque const opaque{1, 2};
    EXPECT_EQ(opaque, opaque);
    EXPECT_EQ(Shown{1}, Shown{2});
}

// Value-parameterised tests, registered after the plain ones.
class Param : public testing::TestWithParam<int> {};

TEST_P(Param, IsBelowThree) {
    EXPECT_LT(GetParam(), 3);
}

INSTANTIATE_TEST_SUITE_P(Small, Param, testing::Values(1, 3));

class Pairs : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Pairs, Runs) {}

INSTANTIATE_TEST_SUITE_P(, Pairs, testing::Combine(testing::Range(0, 4, 2), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return "n" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "yes" : "no");
                         });

// Typed tests, each registered where it is written.
template <class T>
class Typed : public testing::Test {};

using TypedTypes = testing::Types<int, char>;
TYPED_TEST_SUITE(Typed, TypedTypes);

TYPED_TEST(Typed, IsOneByte) {
    EXPECT_EQ(sizeof(TypeParam), 1u);
}

template <class T>
class TypedP : public testing::Test {};

TYPED_TEST_SUITE_P(TypedP);

TYPED_TEST_P(TypedP, A) {}

TYPED_TEST_P(TypedP, B) {}

REGISTER_TYPED_TEST_SUITE_P(TypedP, A, B);
INSTANTIATE_TYPED_TEST_SUITE_P(Each, TypedP, TypedTypes);

// Predicates, traces and fatal failures in helpers: each check fails on purpose.
namespace {

bool is_positive(int n) {
    return n > 0;
}

void asserts_in_a_helper() {
    ASSERT_TRUE(false) << "in the helper";
}

} // namespace

TEST(Checks, PredicateShowsEachArgument) {
    int const x = -5;
    EXPECT_PRED1(is_positive, x);
}

TEST(Checks, TracesNameTheirScopesInnermostFirst) {
    SCOPED_TRACE("outer");
    {
        SCOPED_TRACE(42);
        EXPECT_TRUE(false);
    }
}

TEST(Checks, NoFatalFailureSeesAHelpersAssert) {
    EXPECT_NO_FATAL_FAILURE(asserts_in_a_helper());
}

// An environment whose set-up skips every test when asked.
namespace {

class SkippingEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("GTEST_FRONT_SUITE_SKIP_ALL") != nullptr) {
            GTEST_SKIP() << "the environment skips";
        }
    }
};

[[maybe_unused]] testing::Environment* const skipping =
    testing::AddGlobalTestEnvironment(new SkippingEnvironment);

} // namespace

// What the document records of a test (its time too: it takes 20 ms at least), and what a test
// learns of itself.
TEST(Reflection, RecordsPropertiesAndKnowsItsName) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RecordProperty("colour", "blue");
    RecordProperty("count", 3);
    RecordProperty("colour", "green");
    auto const* info = testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->test_suite_name(), "Reflection");
    EXPECT_STREQ(info->name(), "RecordsPropertiesAndKnowsItsName");
}

// Checks of checks: the first test's hold, the second's fails.
TEST(Spi, CatchesTheFailureItExpects) {
    EXPECT_FATAL_FAILURE(asserts_in_a_helper(), "in the helper");
    EXPECT_NONFATAL_FAILURE(ADD_FAILURE() << "soft", "soft");
}

TEST(Spi, AFailureOfTheOtherKindFailsIt) {
    EXPECT_FATAL_FAILURE(ADD_FAILURE() << "soft", "soft");
}

// A listener that tells of the events it is given, when asked.
namespace {

class TellingListener : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest&) override { tell("program start"); }
    void OnTestSuiteStart(const testing::TestSuite& suite) override {
        tell(std::string("suite start ") + suite.name());
    }
    void OnTestStart(const testing::TestInfo& test) override {
        tell(std::string("test start ") + test.name());
    }
    void OnTestPartResult(const testing::TestPartResult& result) override {
        tell(std::string("part ") + result.message());
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        tell(std::string("test end ") + test.name() +
             (test.result()->Failed() ? " failed" : " passed"));
    }
    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        tell(std::string("program end ") + (unit.Passed() ? "passed" : "failed"));
    }

private:
    static void tell(const std::string& event) {
        if (std::getenv("GTEST_FRONT_SUITE_TELL") != nullptr) {
            std::printf("event: %s\n", event.c_str());
            std::fflush(stdout);
        }
    }
};

[[maybe_unused]] bool const telling =
    (testing::UnitTest::GetInstance()->listeners().Append(new TellingListener), true);

} // namespace

// Death tests: each statement runs in a child, which must end as the check asks with its
// standard error matching; the checks before the one a child serves pass at once there. Here, so
// that the lines of the tests above stay where the tests of the front name them.
#include <cassert>
#include <csignal>

TEST(Death, EndsAsExpected) {
    EXPECT_DEATH(
        {
            std::fputs("hello wooorld 42\n", stderr);
            std::abort();
        },
        "^hello wo+rld [[:digit:]]+");
    EXPECT_EXIT(std::exit(3), testing::ExitedWithCode(3), "");
    ASSERT_DEATH_IF_SUPPORTED(std::exit(1), "");
    EXPECT_DEBUG_DEATH(assert(false), "");
#ifndef _WIN32
    EXPECT_EXIT(std::raise(SIGKILL), testing::KilledBySignal(SIGKILL), "");
#endif
}

TEST(Death, DoesNotDie) {
    EXPECT_DEATH((void)0, "") << "the statement came back";
}

TEST(Death, ExitsWithTheWrongCode) {
    EXPECT_EXIT(
        {
            std::fputs("bye\n", stderr);
            std::exit(2);
        },
        testing::ExitedWithCode(3), "bye");
    EXPECT_DEATH(std::exit(0), "");
#ifndef _WIN32
    EXPECT_EXIT(std::abort(), testing::KilledBySignal(SIGSEGV), "");
#endif
}

TEST(Death, StandardErrorDoesNotMatch) {
    EXPECT_DEATH(
        {
            std::fputs("hello\nworld\n", stderr);
            std::abort();
        },
        "xyz");
}

TEST(Death, AssertReturns) {
    EXPECT_DEATH(std::abort(), "");
    ASSERT_DEATH((void)0, "") << "asserted";
    std::puts("after the assertion");
}

TEST(Death, Throws) {
    EXPECT_DEATH(throw std::runtime_error("out"), "");
}
