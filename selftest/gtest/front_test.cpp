// The GoogleTest front as a suite built against it is seen from outside: its listing, its console
// and XML document, its filter, its flags and settings, and its statuses.
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using selftest::run_program;

// The console with each time shown as N, which no run repeats, and the line ends that C stdio
// writes on Windows (what the tests print with printf) as the front's own.
std::string without_times(const std::string& text) {
    // The pattern stops after "ms", before the bracket closes, so one rule covers both a test's
    // "(12 ms)" and a suite's "(12 ms total)": they become "(N ms)" and "(N ms total)". The line
    // ends are replaced in the outer call, over the whole text, so a test's own printed lines
    // compare equal on Windows too.
    return std::regex_replace(std::regex_replace(text, std::regex(R"(\([0-9]+ ms)"), "(N ms"),
                              std::regex("\r\n"), "\n");
}

// The expected text of a full listing, compared as one string: adding, renaming or moving a test
// in the front's suite means changing it here at the same place. A typed suite carries its type
// after a "#", a parameterised test its value, and a suite made from a prefix is named with it, as
// in "Small/Param".
constexpr const char* whole_listing = "Ends.\n"
                                      "  Passes\n"
                                      "  FailsAndGoesOn\n"
                                      "  Skips\n"
                                      "  DISABLED_IsOff\n"
                                      "  Throws\n"
                                      "Order.\n"
                                      "  First\n"
                                      "  AssertReturnsFromTheHelperOnly\n"
                                      "  Last\n"
                                      "BrokenSetUp.\n"
                                      "  NeverRuns\n"
                                      "DISABLED_Suite.\n"
                                      "  IsOff\n"
                                      "Semantics.\n"
                                      "  CStringsCompareByAddressWithEq\n"
                                      "  IntegersCompareByTheLanguagesRules\n"
                                      "  FloatsWithinFourUlps\n"
                                      "  MessagesAreBuiltOnlyOnFailure\n"
                                      "  Exceptions\n"
                                      "Crash.\n"
                                      "  WhenAsked\n"
                                      "Messages.\n"
                                      "  APointerIsItsAddress\n"
                                      "  CStringsComparedByAddressAreShownAsAddresses\n"
                                      "  AValueWithoutAFormIsItsBytesAndPrintToIsUsed\n"
                                      "Typed/0.  # TypeParam = int\n"
                                      "  IsOneByte\n"
                                      "Typed/1.  # TypeParam = char\n"
                                      "  IsOneByte\n"
                                      "Each/TypedP/0.  # TypeParam = int\n"
                                      "  A\n"
                                      "  B\n"
                                      "Each/TypedP/1.  # TypeParam = char\n"
                                      "  A\n"
                                      "  B\n"
                                      "Checks.\n"
                                      "  PredicateShowsEachArgument\n"
                                      "  TracesNameTheirScopesInnermostFirst\n"
                                      "  NoFatalFailureSeesAHelpersAssert\n"
                                      "Reflection.\n"
                                      "  RecordsPropertiesAndKnowsItsName\n"
                                      "Spi.\n"
                                      "  CatchesTheFailureItExpects\n"
                                      "  AFailureOfTheOtherKindFailsIt\n"
                                      "Death.\n"
                                      "  EndsAsExpected\n"
                                      "  DoesNotDie\n"
                                      "  ExitsWithTheWrongCode\n"
                                      "  StandardErrorDoesNotMatch\n"
                                      "  AssertReturns\n"
                                      "  Throws\n"
                                      "Small/Param.\n"
                                      "  IsBelowThree/0  # GetParam() = 1\n"
                                      "  IsBelowThree/1  # GetParam() = 3\n"
                                      "Pairs.\n"
                                      "  Runs/n0no  # GetParam() = (0, false)\n"
                                      "  Runs/n0yes  # GetParam() = (0, true)\n"
                                      "  Runs/n2no  # GetParam() = (2, false)\n"
                                      "  Runs/n2yes  # GetParam() = (2, true)\n";

// The suite contains tests that fail, throw and crash, yet the status expected is 0: a listing
// runs none of them, so their outcomes cannot reach the exit code.
TEST(GtestFront, ListsEverySuiteAndTestInTheOrderWrittenDisabledOnesIncluded) {
    auto const listed = run_program(selftest::gtest_front_suite(), {"--gtest_list_tests"});
    EXPECT_EQ(listed.exit_code, 0u) << listed.err;
    EXPECT_EQ(listed.out, whole_listing);
}

// Filters are checked through the listing rather than through a run, so a row shows just which
// names were selected, with no outcome or time mixed in. The order in each expected listing is the
// order written in the suite, not the order of the patterns.
TEST(GtestFront, FilterKeepsTheTestsItsPatternsMatch) {
    struct Row {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string listing;
    };
    // A colon separates patterns, "?" stands for one character and what follows "-" is taken away.
    // With only negative patterns the selection starts from everything, so the third row strikes
    // out suite after suite until BrokenSetUp is left. In "Order.F*-*First" the positive part
    // selects Order.First and the negative part removes it again: an empty listing, and still
    // status 0.
    std::vector<Row> const rows = {
        {{"--gtest_filter=Order.*"},
         {},
         "Order.\n  First\n  AssertReturnsFromTheHelperOnly\n  Last\n"},
        {{"--gtest_filter=*.Skips:Semantics.E?ceptions"},
         {},
         "Ends.\n  Skips\nSemantics.\n  Exceptions\n"},
        {{"--gtest_filter=-Ends.*:Semantics.*:Order.*:Crash.*:Messages.*:*Pa*:*Typed*:Checks.*:"
          "Reflection.*:Spi.*:Death.*:"
          "DISABLED_*"},
         {},
         "BrokenSetUp.\n  NeverRuns\n"},
        {{"--gtest_filter=Order.F*-*First"}, {}, ""},
        {{}, {{"GTEST_FILTER", "BrokenSetUp.*"}}, "BrokenSetUp.\n  NeverRuns\n"},
        // The flag wins over the setting.
        {{"--gtest_filter=*Never*"}, {{"GTEST_FILTER", "Order.*"}}, "BrokenSetUp.\n  NeverRuns\n"},
    };
    for (auto const& row : rows) {
        std::vector<std::string> arguments = row.arguments;
        // The listing flag goes on a copy, because the rows are const and their own first argument
        // is still wanted for the message below.
        arguments.push_back("--gtest_list_tests");
        auto const listed = run_program(selftest::gtest_front_suite(), arguments, row.environment);
        EXPECT_EQ(listed.exit_code, 0u) << listed.err;
        // The message names the filter that went wrong. A row that sets its filter through the
        // environment has no arguments, so the first one is read only after the check for an empty
        // list.
        EXPECT_EQ(listed.out, row.listing) << (row.arguments.empty() ? "" : row.arguments[0]);
    }
}

// The one test that compares a whole console of a mixed run: passes, failures, a skip, an
// exception, a disabled test and a suite whose set-up fails. It holds the line numbers of
// gtest_front_suite.cpp, so a line added near the top of that file changes the expected text here.
TEST(GtestFront, OneWorkerRunsInGoogleTestsOrderWithItsConsoleAndStatus) {
    // One worker makes the order of the blocks fixed, without which the output could not be
    // compared as one string. The filter is purely negative and leaves Ends, Order, BrokenSetUp,
    // Semantics and Crash, along with the disabled suite.
    auto const ran = run_program(
        selftest::gtest_front_suite(),
        {"--gtest_worker_threads=1", "--gtest_color=no",
         "--gtest_filter=-Messages.*:Small/*:Pairs.*:*Typed*:Checks.*:Reflection.*:Spi.*:Death.*"});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    // The counts add up as 4 + 3 + 1 + 5 + 1 = 14 tests run, and 9 passed, 2 skipped and 3 failed.
    // Disabled tests stay out of the 14 and are counted at the end. The broken set-up makes its
    // test a skipped one and is listed as a failed suite, apart from the 3 failed tests. Text
    // printed by a test stands before that test's block, as with "printed by Passes", since it
    // leaves the process before the block is written.
    EXPECT_EQ(without_times(ran.out), R"([==========] Running 14 tests from 5 test suites.
[----------] Global test environment set-up.
printed by Passes
[----------] 4 tests from Ends
[ RUN      ] Ends.Passes
[       OK ] Ends.Passes (N ms)
[ RUN      ] Ends.FailsAndGoesOn
selftest/suites/gtest_front_suite.cpp:21: Failure
Expected equality of these values:
  1
  2
first
selftest/suites/gtest_front_suite.cpp:22: Failure
Value of: false
  Actual: false
Expected: true
[  FAILED  ] Ends.FailsAndGoesOn (N ms)
[ RUN      ] Ends.Skips
selftest/suites/gtest_front_suite.cpp:26: Skipped
not here
[  SKIPPED ] Ends.Skips (N ms)
[ DISABLED ] Ends.DISABLED_IsOff
[ RUN      ] Ends.Throws
unknown file: Failure
C++ exception with description "out of the body" thrown in the test body.
[  FAILED  ] Ends.Throws (N ms)
[----------] 4 tests from Ends (N ms total)

[----------] 3 tests from Order
[ RUN      ] Order.First
[       OK ] Order.First (N ms)
[ RUN      ] Order.AssertReturnsFromTheHelperOnly
selftest/suites/gtest_front_suite.cpp:42: Failure
Expected equality of these values:
  1
  0
in the helper
[  FAILED  ] Order.AssertReturnsFromTheHelperOnly (N ms)
suite tear-down after 9 events
[ RUN      ] Order.Last
[       OK ] Order.Last (N ms)
[----------] 3 tests from Order (N ms total)

[----------] 1 test from BrokenSetUp
[ RUN      ] BrokenSetUp.NeverRuns
selftest/suites/gtest_front_suite.cpp:78: Failure
Failed
the suite's set-up failed
selftest/suites/gtest_front_suite.cpp:81: Skipped

[  SKIPPED ] BrokenSetUp.NeverRuns (N ms)
[----------] 1 test from BrokenSetUp (N ms total)

[----------] 5 tests from Semantics
[ RUN      ] Semantics.CStringsCompareByAddressWithEq
[       OK ] Semantics.CStringsCompareByAddressWithEq (N ms)
[ RUN      ] Semantics.IntegersCompareByTheLanguagesRules
[       OK ] Semantics.IntegersCompareByTheLanguagesRules (N ms)
[ RUN      ] Semantics.FloatsWithinFourUlps
[       OK ] Semantics.FloatsWithinFourUlps (N ms)
[ RUN      ] Semantics.MessagesAreBuiltOnlyOnFailure
[       OK ] Semantics.MessagesAreBuiltOnlyOnFailure (N ms)
[ RUN      ] Semantics.Exceptions
[       OK ] Semantics.Exceptions (N ms)
[----------] 5 tests from Semantics (N ms total)

[----------] 1 test from Crash
[ RUN      ] Crash.WhenAsked
[       OK ] Crash.WhenAsked (N ms)
[----------] 1 test from Crash (N ms total)

[----------] Global test environment tear-down
[==========] 14 tests from 5 test suites ran. (N ms total)
[  PASSED  ] 9 tests.
[  SKIPPED ] 2 tests, listed below:
[  SKIPPED ] Ends.Skips
[  SKIPPED ] BrokenSetUp.NeverRuns
[  FAILED  ] 3 tests, listed below:
[  FAILED  ] Ends.FailsAndGoesOn
[  FAILED  ] Ends.Throws
[  FAILED  ] Order.AssertReturnsFromTheHelperOnly

 3 FAILED TESTS
[  FAILED  ] BrokenSetUp: SetUpTestSuite or TearDownTestSuite

 1 FAILED TEST SUITE
  YOU HAVE 2 DISABLED TESTS

)");
}

// Small gives its test the values 1 and 3, and the check is for a value below 3, so instance 1
// fails and the status is 1. Pairs combines 0 and 2 with false and true into four instances.
TEST(GtestFront, ParameterisedTestsRunOncePerValueAndAreNamedWithIt) {
    selftest::ScratchDir const scratch;
    auto const path = scratch / "run.xml";
    auto const ran = run_program(selftest::gtest_front_suite(),
                                 {"--gtest_filter=Small/*:Pairs.*", "--gtest_brief=1",
                                  "--gtest_output=xml:" + path.string()});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    std::string const out = without_times(ran.out);
    // The failure text and the closing line are searched for as one piece, so nothing may come
    // between them. The closing line must name the value as well as the index.
    EXPECT_NE(out.find("Expected: (GetParam()) < (3), actual: 3 vs 3\n"
                       "[  FAILED  ] Small/Param.IsBelowThree/1, where GetParam() = 3 (N ms)\n"),
              std::string::npos)
        << out;
    // Two instances from Small and four from Pairs; each prefix or suite counts once, however many
    // values it has.
    EXPECT_NE(out.find("[==========] 6 tests from 2 test suites ran."), std::string::npos) << out;
    std::string const document = selftest::read_file(path);
    EXPECT_NE(document.find("<testcase name=\"IsBelowThree/1\" value_param=\"3\" file=\""),
              std::string::npos)
        << document;
    // The instance's own name, "n2yes", goes into the name attribute while the value it stands for
    // is kept apart in value_param, so a reader of the document need not decode the name.
    EXPECT_NE(document.find("<testcase name=\"Runs/n2yes\" value_param=\"(2, true)\" file=\""),
              std::string::npos)
        << document;
}

// Typed is instantiated for int and char, and the check that the type is one byte long fails for
// int alone. That single expected failure is what gives status 1.
TEST(GtestFront, TypedTestsRunOncePerTypeAndAreNamedWithIt) {
    selftest::ScratchDir const scratch;
    auto const path = scratch / "run.xml";
    auto const ran = run_program(selftest::gtest_front_suite(),
                                 {"--gtest_filter=Typed/*:Each/*", "--gtest_brief=1",
                                  "--gtest_output=xml:" + path.string()});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    std::string const out = without_times(ran.out);
    EXPECT_NE(out.find("[  FAILED  ] Typed/0.IsOneByte, where TypeParam = int (N ms)\n"),
              std::string::npos)
        << out;
    // The first and the last place of the tag being the same means it occurs once; the search
    // before has already ruled out that it is missing, where both would be npos and equal as well.
    // It also shows that the brief console has no closing list of failures, which would repeat the
    // tag.
    EXPECT_EQ(out.find("[  FAILED  ]"), out.rfind("[  FAILED  ]")) << out;
    // Each type makes a suite of its own: Typed/0 and Typed/1 with one test each, Each/TypedP/0
    // and Each/TypedP/1 with two each, which gives 6 tests from 4 suites.
    EXPECT_NE(out.find("[==========] 6 tests from 4 test suites ran."), std::string::npos) << out;
    std::string const document = selftest::read_file(path);
    // The type stands in type_param, and B under char is an instance that passes: the attribute is
    // written for passing tests too, not just for the failed one.
    EXPECT_NE(document.find("<testcase name=\"B\" type_param=\"char\" file=\""), std::string::npos)
        << document;
}

// The checks in this suite fail on purpose, so the status is 1 and the matter is the wording. The
// expected blocks hold line numbers of the suite's file, which have to be brought along when that
// file moves.
TEST(GtestFront, PredicatesTracesAndFatalFailuresInHelpersAreReportedAsGoogleTestDoes) {
    auto const ran =
        run_program(selftest::gtest_front_suite(), {"--gtest_filter=Checks.*", "--gtest_brief=1"});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    std::string const out = without_times(ran.out);
    std::string const file = "selftest/suites/gtest_front_suite.cpp:";
    std::string const expected[] = {
        file + "230: Failure\nis_positive(x) evaluates to false, where\nx evaluates to -5\n",
        file +
            "237: Failure\nValue of: false\n  Actual: false\nExpected: true\n"
            "Google Test trace:\n" +
            file + "236: 42\n" + file + "234: outer\n",
        file + "223: Failure\nValue of: false\n  Actual: false\nExpected: true\nin the helper\n" +
            file +
            "242: Failure\nExpected: asserts_in_a_helper() doesn't generate new fatal failures in "
            "the current thread.\n  Actual: it does.\n",
    };
    // The blocks are looked for one at a time, so their order among each other and what stands
    // between them is left open; inside a block each character counts.
    for (auto const& block : expected) {
        EXPECT_NE(out.find(block), std::string::npos) << block << "\nnot in:\n" << out;
    }
}

// The suite's environment skips when GTEST_FRONT_SUITE_SKIP_ALL is set. Ends has tests that fail
// and throw when run, so status 0 is itself a sign that their bodies were left out.
TEST(GtestFront, AnEnvironmentThatSkipsLeavesEveryTestUnrun) {
    auto const ran = run_program(selftest::gtest_front_suite(), {"--gtest_filter=Ends.*"},
                                 {{"GTEST_FRONT_SUITE_SKIP_ALL", "1"}});
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    std::string const out = without_times(ran.out);
    EXPECT_EQ(out.find("[ RUN      ]"), std::string::npos) << out;
    // The line number of the skip is cut out: this text ends at the colon after the file name and
    // the next one begins at the colon after the number. The skip must come straight after the
    // set-up line.
    EXPECT_NE(out.find("[----------] Global test environment set-up.\n"
                       "selftest/suites/gtest_front_suite.cpp:"),
              std::string::npos)
        << out;
    // The four runnable tests of Ends are reported as passed, not as skipped, although none began.
    // The tear-down line still appears after the skip.
    EXPECT_NE(out.find(": Skipped\nthe environment skips\n"
                       "[----------] Global test environment tear-down\n"
                       "[==========] 4 tests from 1 test suite ran. (N ms total)\n"
                       "[  PASSED  ] 4 tests.\n"),
              std::string::npos)
        << out;
}

// Status 0 carries half of the test's name: the suite's test checks its own name from within, and
// would fail the run if it were wrong. The document carries the other half, the recorded
// properties.
TEST(GtestFront, PropertiesAreInTheXmlDocumentAndATestKnowsItself) {
    selftest::ScratchDir const scratch;
    auto const path = scratch / "run.xml";
    auto const ran =
        run_program(selftest::gtest_front_suite(),
                    {"--gtest_filter=Reflection.*", "--gtest_output=xml:" + path.string()});
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    std::string const document = selftest::read_file(path);
    // The properties are expected as child elements in the order they were recorded, with their
    // indentation, and the number 3 as text like any other value. Ending the text with the closing
    // tag shows that the element holds nothing else.
    EXPECT_NE(document.find("classname=\"Reflection\">\n"
                            "      <properties>\n"
                            "        <property name=\"colour\" value=\"green\"/>\n"
                            "        <property name=\"count\" value=\"3\"/>\n"
                            "      </properties>\n"
                            "    </testcase>\n"),
              std::string::npos)
        << document;
    // The test's own time, measured.
    auto const element = document.find("<testcase name=\"RecordsPropertiesAndKnowsItsName\"");
    // The search starts at the test's own element, since the elements around it have times as
    // well. The leading space and the quote keep it from stopping at a longer attribute name such
    // as timestamp.
    auto const time = document.find(" time=\"", element);
    // An ASSERT_, because the next line computes with the position: npos plus 7 would wrap round
    // to 6 and a number would be read from the head of the document.
    ASSERT_NE(time, std::string::npos) << document;
    // The 7 is the length of the text searched for, from the space to the opening quote, and
    // std::stod stops at the closing quote. There is a lower bound only, since a busy machine can
    // make the test slower but not faster.
    EXPECT_GE(std::stod(document.substr(time + 7)), 0.02) << document;
}

// Of the two tests in Spi, one expects the failure it gets and passes, and the other expects a
// fatal failure but gets a non-fatal one. So status 1 has to come with a single failed test.
TEST(GtestFront, ChecksOfChecksCatchTheFailuresOfTheirStatements) {
    auto const ran =
        run_program(selftest::gtest_front_suite(), {"--gtest_filter=Spi.*", "--gtest_brief=1"});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    std::string const out = without_times(ran.out);
    EXPECT_EQ(out.find("[  FAILED  ]"), out.rfind("[  FAILED  ]")) << out;
    // Two searches leave out the line number between them. The first shows what was expected and
    // the second what was found, the message "soft", followed at once by the test's closing line.
    EXPECT_NE(out.find("Expected: 1 fatal failure\n  Actual:\n"
                       "selftest/suites/gtest_front_suite.cpp:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(": Non-fatal failure:\nFailed\nsoft\n\n"
                       "[  FAILED  ] Spi.AFailureOfTheOtherKindFailsIt (N ms)\n"),
              std::string::npos)
        << out;
}

// Covers how operands are printed when an equality fails: the null pointer, pointers, C strings
// compared by address, an object without a printed form and one that has its own.
TEST(GtestFront, FailuresShowValuesAsGoogleTestDoes) {
    auto const ran = run_program(selftest::gtest_front_suite(),
                                 {"--gtest_filter=Messages.*", "--gtest_brief=1"});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    // Addresses differ from run to run, so each becomes the same word. The price is that two
    // addresses can no longer be told apart here, and the texts check the form of the output and
    // not which object it names.
    std::string const out =
        std::regex_replace(without_times(ran.out), std::regex("0x[0-9a-fA-F]+"), "0xADDRESS");
    // The last text spans two failures, 169 and 170, so the report of the first must be directly
    // followed by that of the second. In the first text the null pointer is shown as NULL and not
    // as an address, so the replacement does not touch it.
    std::string const expected[] = {
        "selftest/suites/gtest_front_suite.cpp:158: Failure\n"
        "Expected equality of these values:\n"
        "  nullptr\n"
        "    Which is: NULL\n"
        "  &x\n"
        "    Which is: 0xADDRESS\n",
        "selftest/suites/gtest_front_suite.cpp:164: Failure\n"
        "Expected equality of these values:\n"
        "  static_cast<const char*>(first)\n"
        "    Which is: 0xADDRESS\n"
        "  static_cast<const char*>(second)\n"
        "    Which is: 0xADDRESS\n",
        "selftest/suites/gtest_front_suite.cpp:169: Failure\n"
        "Expected equality of these values:\n"
        "  opaque\n"
        "    Which is: 8-byte object <01-00 00-00 02-00 00-00>\n"
        "  opaque\n"
        "    Which is: 8-byte object <01-00 00-00 02-00 00-00>\n"
        "selftest/suites/gtest_front_suite.cpp:170: Failure\n"
        "Expected equality of these values:\n"
        "  Shown{1}\n"
        "    Which is: Shown(1)\n"
        "  Shown{2}\n"
        "    Which is: Shown(2)\n",
    };
    // On a mismatch the whole console is shown beside the missing block, as the search alone says
    // nothing of which character differs.
    for (auto const& block : expected) {
        EXPECT_NE(out.find(block), std::string::npos) << block << "\nnot in:\n" << out;
    }
}

// Order.Last passes only when its suite's hooks and tests ran one after another in the order
// written, whatever else ran beside them.
TEST(GtestFront, ASuitesTestsRunInOrderWhileSuitesRunSideBySide) {
    // Two worker counts: 2 is below the three suites selected and 8 above them, so suites both
    // have to wait for a worker and can all run at once. The count is given by the setting here,
    // not by the flag.
    for (std::string const workers : {"2", "8"}) {
        auto const ran =
            run_program(selftest::gtest_front_suite(),
                        {"--gtest_filter=Order.*:Semantics.*:Ends.Passes", "--gtest_brief=1"},
                        {{"GTEST_WORKER_THREADS", workers}});
        EXPECT_EQ(ran.exit_code, 1u) << ran.err;
        std::string const out = without_times(ran.out);
        // What the tests print through C stdio comes as it leaves, between the blocks.
        EXPECT_EQ(out.find("[  FAILED  ]"), out.rfind("[  FAILED  ]")) << out;
        // This failure is part of the suite and comes in each run, which explains status 1. With
        // the tag allowed once, it must be this test that has it, and so Order.Last has passed.
        EXPECT_NE(out.find("[  FAILED  ] Order.AssertReturnsFromTheHelperOnly (N ms)\n"),
                  std::string::npos)
            << out;
        // Three tests from Order, five from Semantics and Ends.Passes make 9, of which 8 pass. The
        // two lines are matched together, as in the brief console nothing stands between them.
        EXPECT_NE(out.find("[==========] 9 tests from 3 test suites ran. (N ms total)\n"
                           "[  PASSED  ] 8 tests.\n"),
                  std::string::npos)
            << out;
    }
}

// The pattern "*IsOff" matches a test disabled by its own name and one disabled by its suite's.
// Both fail when run, so status 1 and their two messages prove that the flag reached either kind.
TEST(GtestFront, PassingTestsEndWithStatusZeroAndDisabledOnesRunWhenAsked) {
    auto const passed = run_program(selftest::gtest_front_suite(), {"--gtest_filter=Semantics.*"});
    EXPECT_EQ(passed.exit_code, 0u) << passed.out << passed.err;
    auto const disabled = run_program(selftest::gtest_front_suite(),
                                      {"--gtest_filter=*IsOff", "--gtest_also_run_disabled_tests"});
    EXPECT_EQ(disabled.exit_code, 1u) << disabled.err;
    EXPECT_NE(disabled.out.find("a disabled test ran"), std::string::npos) << disabled.out;
    EXPECT_NE(disabled.out.find("a disabled suite ran"), std::string::npos) << disabled.out;
}

// Ends and BrokenSetUp together give each outcome the document can hold: passed, failed, threw,
// skipped, disabled, and skipped because the suite's set-up failed.
TEST(GtestFront, XmlDocumentGivesEveryTestItsOutcome) {
    selftest::ScratchDir const scratch;
    auto const path = scratch / "run.xml";
    auto const ran =
        run_program(selftest::gtest_front_suite(),
                    {"--gtest_filter=Ends.*:BrokenSetUp.*", "--gtest_output=xml:" + path.string()});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    std::string const document = selftest::read_file(path);
    // Each test's element, up to where the next begins.
    auto const element = [&](const std::string& name) {
        // Cutting the document into one piece per test keeps a failure element of one test from
        // being taken for that of another. An unknown name gives an empty string, in which the
        // state is not found, so the row fails with its name in the message.
        auto const begin = document.find("<testcase name=\"" + name + "\"");
        if (begin == std::string::npos) {
            return std::string();
        }
        auto const end = document.find("<testcase ", begin + 1);
        // The last test has no element after it, so its piece runs on to the end of the document.
        return document.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    };
    struct Row {
        std::string name;
        std::string state; // status and result
        bool failure;
        bool skipped;
    };
    // A failed test is still "completed", as its failure is told by the child element. The
    // disabled test has an element too, marked as not run. NeverRuns is skipped and has no failure
    // element, though it was a failure in the set-up that kept it from running.
    std::vector<Row> const rows = {
        {"Passes", "status=\"run\" result=\"completed\"", false, false},
        {"FailsAndGoesOn", "status=\"run\" result=\"completed\"", true, false},
        {"Skips", "status=\"run\" result=\"skipped\"", false, true},
        {"DISABLED_IsOff", "status=\"notrun\" result=\"suppressed\"", false, false},
        {"Throws", "status=\"run\" result=\"completed\"", true, false},
        {"NeverRuns", "status=\"run\" result=\"skipped\"", false, true},
    };
    for (auto const& row : rows) {
        std::string const found = element(row.name);
        EXPECT_NE(found.find(row.state), std::string::npos) << row.name << ":\n" << document;
        // Both sides are bools, so a row checks that the element is there when expected and also
        // that it is absent when not.
        EXPECT_EQ(found.find("<failure ") != std::string::npos, row.failure) << found;
        EXPECT_EQ(found.find("<skipped ") != std::string::npos, row.skipped) << found;
    }
    // The document counts five tests from Ends and one from BrokenSetUp, the disabled one among
    // them, while the console leaves disabled tests out of its count. The two failures are
    // FailsAndGoesOn and Throws; the broken set-up is not added.
    EXPECT_NE(document.find("<testsuites tests=\"6\" failures=\"2\" disabled=\"1\""),
              std::string::npos)
        << document;
    // In the document the position is followed by a line break where the console has ": Failure",
    // and the message streamed by the test, "first", closes the text.
    EXPECT_NE(document.find("<![CDATA[selftest/suites/gtest_front_suite.cpp:21\nExpected "
                            "equality of these values:\n  1\n  2\nfirst]]>"),
              std::string::npos)
        << document;
}

// With one worker and the order written, Ends.Passes and Semantics.Exceptions have both ended when
// Crash.WhenAsked brings the process down, so their results must be in the document beside the
// crash.
TEST(GtestFront, AfterACrashTheConsoleAndTheXmlDocumentAreWhole) {
    selftest::ScratchDir const scratch;
    auto const path = scratch / "run.xml";
    auto const ran =
        run_program(selftest::gtest_front_suite(),
                    {"--gtest_filter=Ends.Passes:Crash.*:Semantics.Exceptions",
                     "--gtest_worker_threads=1", "--gtest_output=xml:" + path.string()},
                    {{"GTEST_FRONT_SUITE_CRASH", "1"}});
    // Only that the status is not zero: how a crashed process ends, and with what number, depends
    // on the platform.
    EXPECT_NE(ran.exit_code, 0u);
    EXPECT_NE(ran.out.find("[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Crash.WhenAsked\n"),
              std::string::npos)
        << ran.out;
    std::string const document = selftest::read_file(path);
    // A finished test keeps its full element, with file, line and result, in spite of the crash
    // after it. The line number is that of Ends.Passes in the suite's file.
    EXPECT_NE(
        document.find("<testcase name=\"Passes\" file=\"selftest/suites/gtest_front_suite.cpp\" "
                      "line=\"16\" status=\"run\" result=\"completed\""),
        std::string::npos)
        << document;
    EXPECT_NE(document.find("<testcase name=\"Exceptions\""), std::string::npos) << document;
    // A line break inside an attribute is written as &#xA;. The text stops after the colon because
    // the cause that follows is worded by platform. The position is "unknown file", as a crash has
    // no failed check to point at.
    EXPECT_NE(document.find("<failure message=\"unknown file&#xA;the case crashed the process: "),
              std::string::npos)
        << document;
    EXPECT_NE(document.find("<testsuites tests=\"3\" failures=\"1\""), std::string::npos)
        << document;
    // The closing tag at the very end shows that the document was completed and not cut off where
    // the crash happened.
    EXPECT_TRUE(document.ends_with("</testsuites>\n")) << document;
}

// The suite's test hangs when GTEST_FRONT_SUITE_HANG is set, so without the limit of one second
// this run would not come back. The limit comes from the runner's own setting, which the front
// obeys as well.
TEST(GtestFront, ATestPastItsTimeLimitFailsAndTheRunEndsWithStatusOne) {
    selftest::ScratchDir const scratch;
    auto const path = scratch / "run.xml";
    auto const ran =
        run_program(selftest::gtest_front_suite(),
                    {"--gtest_filter=Crash.*", "--gtest_output=xml:" + path.string()},
                    {{"GTEST_FRONT_SUITE_HANG", "1"}, {"VERDICT_CASE_TIME_LIMIT", "1"}});
    EXPECT_EQ(ran.exit_code, 1u) << ran.out << ran.err;
    // The text ends at the opening bracket, since this search is in the raw output, where the time
    // has not been replaced.
    EXPECT_NE(ran.out.find("unknown file: Failure\ndid not finish within 1 s\n"
                           "[  FAILED  ] Crash.WhenAsked ("),
              std::string::npos)
        << ran.out;
    std::string const document = selftest::read_file(path);
    EXPECT_NE(document.find("<failure message=\"unknown file&#xA;did not finish within 1 s\""),
              std::string::npos)
        << document;
    // The process ends from the watching side while the test still hangs, so this checks that the
    // reports were finished before the exit.
    EXPECT_TRUE(document.ends_with("</testsuites>\n")) << document;
}

// The raw output is compared without replacing times, so a time left anywhere would show as a
// difference. Without times the closing line of a suite and the blank line after it are gone too,
// not just the brackets. The death test style is passed along merely to see that it is no error.
TEST(GtestFront, WithoutTimesTheConsoleIsGoogleTestsAndTheDeathTestStyleIsAccepted) {
    auto const ran = run_program(selftest::gtest_front_suite(),
                                 {"--gtest_filter=Semantics.Exceptions", "--gtest_print_time=0",
                                  "--gtest_death_test_style=threadsafe"});
    EXPECT_EQ(ran.exit_code, 0u) << ran.err;
    EXPECT_EQ(ran.out, "[==========] Running 1 test from 1 test suite.\n"
                       "[----------] Global test environment set-up.\n"
                       "[----------] 1 test from Semantics\n"
                       "[ RUN      ] Semantics.Exceptions\n"
                       "[       OK ] Semantics.Exceptions\n"
                       "[----------] Global test environment tear-down\n"
                       "[==========] 1 test from 1 test suite ran.\n"
                       "[  PASSED  ] 1 test.\n");
}

// The build engine's names are used where the front's own flags are silent: the first run has no
// flags at all and is steered by the two settings.
TEST(GtestFront, TheBuildEnginesSettingsGiveTheRecordAndAFilterBelowTheFrontsOwn) {
    selftest::ScratchDir const scratch;
    auto const record = scratch / "record.xml";
    auto const ran = run_program(
        selftest::gtest_front_suite(), {},
        {{"XML_OUTPUT_FILE", record.string()}, {"TESTBRIDGE_TEST_ONLY", "Semantics.Exceptions"}});
    // Status 0 doubles as the check of the filter, since an unfiltered run of this suite has
    // failing tests in it.
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    EXPECT_NE(selftest::read_file(record).find("<testcase name=\"Exceptions\""), std::string::npos);
    auto const listed =
        run_program(selftest::gtest_front_suite(), {"--gtest_list_tests", "--gtest_filter=Crash.*"},
                    {{"TESTBRIDGE_TEST_ONLY", "Semantics.Exceptions"}});
    // The two filters name different tests and the listing holds the flag's alone: they are not
    // combined, in which case nothing would be left.
    EXPECT_EQ(listed.out, "Crash.\n  WhenAsked\n");
}

// One worker is needed: with more, other tests could have begun before the first failure and the
// number skipped would vary.
TEST(GtestFront, FailFastSkipsTheTestsNotBegunOnceATestHasFailed) {
    auto const ran = run_program(selftest::gtest_front_suite(),
                                 {"--gtest_filter=Ends.*:Semantics.*", "--gtest_worker_threads=1"},
                                 {{"GTEST_FAIL_FAST", "1"}});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    std::string const out = without_times(ran.out);
    // Nine tests are selected, four from Ends and five from Semantics. The first passes and the
    // second fails, which leaves 7 to be skipped: Ends.Skips, Ends.Throws and all of Semantics.
    EXPECT_NE(out.find("[  PASSED  ] 1 test.\n[  SKIPPED ] 7 tests, listed below:\n"),
              std::string::npos)
        << out;
    // Ends.Throws fails whenever it runs, so a list with a single failed test shows that it was
    // not begun.
    EXPECT_NE(out.find("[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Ends.FailsAndGoesOn\n"),
              std::string::npos)
        << out;
}

// The suite registers a listener when GTEST_FRONT_SUITE_TELL is set, which prints a line starting
// with "event: " for what it is told. One worker keeps the two tests' events in a fixed order.
TEST(GtestFront, ListenersAreToldOfEachTestsEventsTogetherWhenItEnds) {
    auto const ran = run_program(selftest::gtest_front_suite(),
                                 {"--gtest_filter=Ends.Passes:Ends.FailsAndGoesOn",
                                  "--gtest_worker_threads=1", "--gtest_brief=1"},
                                 {{"GTEST_FRONT_SUITE_TELL", "1"}});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    std::string const out = without_times(ran.out);
    std::string events;
    // Picks the events out of the console, wherever they stand among its other lines. The 7 is the
    // length of "event: ", so "event: test start Passes" is kept as "test start Passes". A message
    // of several lines is cut at its first line break.
    for (std::size_t at = out.find("event: "); at != std::string::npos;
         at = out.find("event: ", at + 1)) {
        events += out.substr(at + 7, out.find('\n', at) - at - 7) + "\n";
    }
    // FailsAndGoesOn has two failed checks and so two parts, both between its start and its end.
    // The last word of the closing events gives the result, that of the program being failed
    // because of the one test.
    EXPECT_EQ(events, "program start\n"
                      "suite start Ends\n"
                      "test start Passes\n"
                      "test end Passes passed\n"
                      "test start FailsAndGoesOn\n"
                      "part Expected equality of these values:\n"
                      "part Value of: false\n"
                      "test end FailsAndGoesOn failed\n"
                      "program end failed\n")
        << ran.out;
}

// Five of the six tests in Death are written to fail, each for another reason, and the reports
// quote the child's standard error behind a "[  DEATH   ]" tag on each line.
TEST(GtestFront, DeathTestsJudgeTheChildsEndAndStandardErrorAsGoogleTestDoes) {
    auto const ran =
        run_program(selftest::gtest_front_suite(), {"--gtest_filter=Death.*", "--gtest_brief=1"});
    EXPECT_EQ(ran.exit_code, 1u) << ran.err;
    std::string const out = without_times(ran.out);
    std::string const file = "selftest/suites/gtest_front_suite.cpp:";
    struct Row {
        const char* test;
        std::string block; // what the console shows of the test's failures
    };
    // The blocks hold line numbers of the suite's file. The block for wrong exit codes joins
    // several failures of one test, as its checks go on after a failure; the part about a signal
    // is expected off Windows only. The block of AssertReturns runs into the test's closing line,
    // so no further failure may stand between them.
    Row const rows[] = {
        {"DoesNotDie", file + "344: Failure\nDeath test: (void)0\n    Result: failed to die.\n"
                              " Error msg:\n[  DEATH   ] \nthe statement came back\n"},
        {"ExitsWithTheWrongCode",
         file +
             "348: Failure\nDeath test: { std::fputs(\"bye\\n\", stderr); std::exit(2); }\n"
             "    Result: died but not with expected exit code:\n"
             "            Exited with exit status 2\nActual msg:\n[  DEATH   ] bye\n"
             "[  DEATH   ] \n" +
             file +
             "354: Failure\nDeath test: std::exit(0)\n"
             "    Result: died but not with expected exit code:\n"
             "            Exited with exit status 0\nActual msg:\n[  DEATH   ] \n"
#ifndef _WIN32
             + file +
             "356: Failure\nDeath test: std::abort()\n"
             "    Result: died but not with expected exit code:\n"
             "            Terminated by signal 6\nActual msg:\n"
#endif
        },
        {"StandardErrorDoesNotMatch",
         file + "361: Failure\nDeath test: { std::fputs(\"hello\\nworld\\n\", stderr); "
                "std::abort(); }\n    Result: died but not with expected error.\n"
                "  Expected: contains regular expression \"xyz\"\nActual msg:\n"
                "[  DEATH   ] hello\n[  DEATH   ] world\n"},
        // The ASSERT_ returns from the test: what follows it does not run.
        {"AssertReturns", file + "371: Failure\nDeath test: (void)0\n    Result: failed to die.\n"
                                 " Error msg:\n[  DEATH   ] \nasserted\n[  FAILED  ] "
                                 "Death.AssertReturns (N ms)\n"},
        {"Throws", file + "376: Failure\nDeath test: throw std::runtime_error(\"out\")\n"
                          "    Result: threw an exception.\n Error msg:\n[  DEATH   ] \n"},
    };
    for (auto const& row : rows) {
        EXPECT_NE(out.find(row.block), std::string::npos) << row.block << "\nnot in:\n" << out;
        // Checks that the test itself is counted as failed, and not just that the text of a failed
        // check was printed somewhere.
        EXPECT_NE(out.find(std::string("[  FAILED  ] Death.") + row.test + " (N ms)"),
                  std::string::npos)
            << row.test;
    }
    // The one test that passes. Its name behind the failure tag would also be missing if it had
    // not run, which the count of one passed test below rules out.
    EXPECT_EQ(out.find("[  FAILED  ] Death.EndsAsExpected"), std::string::npos) << out;
    // Text the suite would give after the failed assertion; seeing it anywhere would mean that the
    // test had gone on.
    EXPECT_EQ(out.find("after the assertion"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test.\n"), std::string::npos) << out;
}

// An unknown flag and a bad value are treated differently: the first shows the help on standard
// output and ends with 0, the second gives one line on standard error, status 1 and an empty
// standard output. In neither case does a test run.
TEST(GtestFront, UnknownFlagShowsTheHelpAndABadValueIsAnError) {
    auto const unknown = run_program(selftest::gtest_front_suite(), {"--gtest_no_such_flag"});
    EXPECT_EQ(unknown.exit_code, 0u) << unknown.err;
    EXPECT_NE(unknown.out.find("--gtest_filter=POSITIVE[-NEGATIVE]"), std::string::npos)
        << unknown.out;
    EXPECT_EQ(unknown.out.find("[ RUN      ]"), std::string::npos) << unknown.out;
    auto const bad = run_program(selftest::gtest_front_suite(), {"--gtest_color=sometimes"});
    EXPECT_EQ(bad.exit_code, 1u);
    EXPECT_EQ(bad.err,
              "error: the flag --gtest_color is \"sometimes\": it takes yes, no or auto\n");
    EXPECT_EQ(bad.out, "");
    // The same value can come from a flag or from a setting, and the error says which of them to
    // correct. Zero is the nearest value below the range allowed.
    auto const workers =
        run_program(selftest::gtest_front_suite(), {}, {{"GTEST_WORKER_THREADS", "0"}});
    EXPECT_EQ(workers.exit_code, 1u);
    EXPECT_EQ(workers.err, "error: the setting GTEST_WORKER_THREADS is \"0\": it takes a whole "
                           "number of at least 1\n");
}

// The "Note:" lines, the tests run and the disabled tests' count, in the order they began, of one
// run on one worker.
std::string notes_and_order(std::vector<std::string> arguments,
                            std::vector<std::pair<std::string, std::string>> environment = {}) {
    // The arguments are taken by value, so the added flag stays out of the caller's list. One
    // worker is what makes the order of the lines the order of the run.
    arguments.push_back("--gtest_worker_threads=1");
    auto const ran = run_program(selftest::gtest_front_suite(), arguments, environment);
    std::string text;
    std::string const out = without_times(ran.out);
    for (std::size_t at = 0; at < out.size();) {
        std::size_t const end = out.find('\n', at);
        // For a last line without a line break, end is npos and the length is then so large that
        // substr takes the rest. The step at the bottom of the loop tests for npos too, as npos +
        // 1 is 0 and would start over.
        std::string const line = out.substr(at, end - at);
        if (line.rfind("Note: ", 0) == 0 || line.rfind("  YOU HAVE ", 0) == 0) {
            text += line + "\n";
        } else if (line.rfind("[ RUN      ] ", 0) == 0 || line.rfind("[ DISABLED ] ", 0) == 0) {
            // Both tags are 13 characters long with their space, so one cut gives the name. The
            // third character tells them apart, "R" in "[ RUN" and "D" in "[ DISABLED": the latter
            // becomes "Ends.DISABLED_IsOff (disabled)".
            text += line.substr(13) + (line[2] == 'D' ? " (disabled)" : "") + "\n";
        }
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return text;
}

// Registered: Ends.Passes, Ends.Skips, Ends.DISABLED_IsOff, Order.First, Order.Last and the five
// Semantics tests; runnable indices 0 to 8, the disabled test taking the next one's.
constexpr const char* sharded_filter =
    "--gtest_filter=Ends.Passes:Ends.Skips:Ends.DISABLED_IsOff:Order.First:Order.Last:Semantics.*";

// Goes through the order seen in a run, the effect on a listing and then the settings that are
// refused.
TEST(GtestFront, ShardsHoldTheTestsWhoseIndexAmongTheRunnableOnesIsTheirs) {
    struct Row {
        std::vector<std::pair<std::string, std::string>> environment;
        std::string order;
    };
    // A test belongs to the shard that equals its index modulo the total. With 3 shards, shard 1
    // has the indices 1, 4 and 7, which are Ends.Skips and the first and fourth Semantics tests;
    // shard 2 has 2, 5 and 8. The note counts from 1, so index 1 is shown as shard 2 of 3. A total
    // of 1 prints no note.
    std::vector<Row> const rows = {
        {{{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "1"}},
         "Note: This is test shard 2 of 3.\n"
         "Ends.Skips\n"
         "Semantics.CStringsCompareByAddressWithEq\n"
         "Semantics.MessagesAreBuiltOnlyOnFailure\n"},
        {{{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "2"}},
         // The disabled test is this shard's, but its suite runs nothing: counted, not shown.
         "Note: This is test shard 3 of 3.\n"
         "Order.First\n"
         "Semantics.IntegersCompareByTheLanguagesRules\n"
         "Semantics.Exceptions\n"
         "  YOU HAVE 1 DISABLED TEST\n"},
        {{{"GTEST_TOTAL_SHARDS", "1"}, {"GTEST_SHARD_INDEX", "0"}},
         "Ends.Passes\nEnds.Skips\nEnds.DISABLED_IsOff (disabled)\nOrder.First\nOrder.Last\n"
         "Semantics.CStringsCompareByAddressWithEq\nSemantics.IntegersCompareByTheLanguagesRules\n"
         "Semantics.FloatsWithinFourUlps\nSemantics.MessagesAreBuiltOnlyOnFailure\n"
         "Semantics.Exceptions\n  YOU HAVE 1 DISABLED TEST\n"},
    };
    for (auto const& row : rows) {
        // The second setting in each row is the shard's index, which is enough to tell the rows
        // apart in the message.
        EXPECT_EQ(notes_and_order({sharded_filter}, row.environment), row.order)
            << row.environment[1].second;
    }
    // The status file is touched; a listing holds every shard's tests, as GoogleTest's does.
    selftest::ScratchDir const scratch;
    auto const status = scratch / "shard_status";
    auto const listed =
        run_program(selftest::gtest_front_suite(), {"--gtest_list_tests", "--gtest_filter=Order.*"},
                    {{"GTEST_TOTAL_SHARDS", "2"},
                     {"GTEST_SHARD_INDEX", "1"},
                     {"GTEST_SHARD_STATUS_FILE", status.string()}});
    EXPECT_EQ(listed.out, "Order.\n  First\n  AssertReturnsFromTheHelperOnly\n  Last\n");
    // The file is there although nothing was run: it says that sharding is supported, which holds
    // for a listing as well.
    EXPECT_TRUE(std::filesystem::exists(status));
    struct Bad {
        std::vector<std::pair<std::string, std::string>> environment;
        std::string error;
    };
    // A total without an index, an index equal to the total and a total of 0. Indices run from 0,
    // so with 2 shards the highest is 1 and the value 2 is just past it.
    std::vector<Bad> const bad = {
        {{{"GTEST_TOTAL_SHARDS", "2"}},
         "error: the setting GTEST_TOTAL_SHARDS is set without GTEST_SHARD_INDEX\n"},
        {{{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "2"}},
         "error: the setting GTEST_SHARD_INDEX is \"2\": it takes a whole number below "
         "GTEST_TOTAL_SHARDS\n"},
        {{{"GTEST_TOTAL_SHARDS", "0"}, {"GTEST_SHARD_INDEX", "0"}},
         "error: the setting GTEST_TOTAL_SHARDS is \"0\": it takes a whole number of at least 1\n"},
    };
    for (auto const& row : bad) {
        auto const ran = run_program(selftest::gtest_front_suite(), {}, row.environment);
        EXPECT_EQ(ran.exit_code, 1u);
        EXPECT_EQ(ran.err, row.error);
        // An empty standard output shows that the settings are judged before the first test
        // starts; a partial run would look like a shard that did its work.
        EXPECT_EQ(ran.out, "");
    }
}

// No fixed shuffled order is written down here: the test compares runs with each other, so it
// holds the properties of the shuffle and not the particular draw of a seed.
TEST(GtestFront, ShuffleDrawsTheOrderOfSuitesAndOfEachSuitesTestsFromTheSeed) {
    std::string const written = notes_and_order({sharded_filter});
    std::string const seven =
        notes_and_order({sharded_filter, "--gtest_shuffle", "--gtest_random_seed=7"});
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // text begins with the note.
    EXPECT_EQ(seven.rfind("Note: Randomizing tests' orders with a seed of 7 .\n", 0), 0u) << seven;
    // The same seed, from the flags or the settings, gives the same order.
    EXPECT_EQ(
        notes_and_order({sharded_filter}, {{"GTEST_SHUFFLE", "1"}, {"GTEST_RANDOM_SEED", "7"}}),
        seven);
    // The flag wins over the setting.
    EXPECT_EQ(notes_and_order({sharded_filter, "--gtest_shuffle=0"}, {{"GTEST_SHUFFLE", "1"}}),
              written);
    // Every test runs once, each suite's together, and some seed gives an order not the written
    // one.
    auto const sorted_lines = [](const std::string& text) {
        // Reduces a run to its sorted lines and the number of times the suite's name changes from
        // one line to the next. The first shows that the same tests ran, the second that each
        // suite stayed together.
        std::vector<std::string> lines;
        std::size_t suites = 0;
        std::string suite;
        // Relies on each line ending in a line break, as notes_and_order writes them: a missing
        // one would give npos, and adding 1 would send the loop back to the start.
        for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            std::string const line = text.substr(at, text.find('\n', at) - at);
            if (line.rfind("Note: ", 0) == 0) {
                continue;
            }
            std::string const name = line.substr(0, line.find('.'));
            // The written order gives 4: Ends, Order, Semantics and the line about disabled tests,
            // which has no dot and counts as a name of its own. If a test of Order ran between two
            // of Ends, the count would rise to 5 with the same sorted lines.
            suites += name != suite ? 1 : 0;
            suite = name;
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        return std::pair(lines, suites);
    };
    bool reordered = false;
    for (auto const seed : {"1", "2", "3", "7"}) {
        std::string const shuffled = notes_and_order(
            {sharded_filter, "--gtest_shuffle", std::string("--gtest_random_seed=") + seed});
        EXPECT_EQ(sorted_lines(shuffled), sorted_lines(written)) << shuffled;
        // The note about the seed is cut off first, as the written order has none and the texts
        // would differ by it alone. One seed may happen to draw the written order, so a difference
        // in any of the four is enough.
        reordered = reordered || shuffled.substr(shuffled.find('\n') + 1) != written;
    }
    EXPECT_TRUE(reordered);
    // No seed: one drawn from the clock, from 1 to 99999, and shown.
    std::smatch drawn;
    // Kept in a named string because the match holds iterators into it, which must still be valid
    // when the seed is read below.
    std::string const clock = notes_and_order({sharded_filter, "--gtest_shuffle"});
    // An ASSERT_, as there is no seed to convert when the note is missing.
    ASSERT_TRUE(std::regex_search(
        clock, drawn, std::regex("^Note: Randomizing tests' orders with a seed of ([0-9]+) \\.\n")))
        << clock;
    auto const seed = std::stoul(drawn[1].str());
    EXPECT_TRUE(seed >= 1 && seed <= 99999) << seed;
    // One more than the highest seed allowed. The refusal comes even though shuffling is not asked
    // for.
    auto const bad = run_program(selftest::gtest_front_suite(), {"--gtest_random_seed=100000"});
    EXPECT_EQ(bad.exit_code, 1u);
    EXPECT_EQ(bad.err, "error: the flag --gtest_random_seed is \"100000\": it takes a whole number "
                       "from 0 to 99999\n");
}

// Ends has a failed check and a test that throws, so in GoogleTest itself both flags would have
// something to act on: the run would break off at the failure or at the exception. Equal texts
// show that the run went on through the last test.
TEST(GtestFront, BreakOnFailureAndCatchExceptionsAreAcceptedWithoutEffect) {
    std::string const plain = notes_and_order({"--gtest_filter=Ends.*"});
    EXPECT_EQ(notes_and_order({"--gtest_filter=Ends.*", "--gtest_break_on_failure",
                               "--gtest_catch_exceptions=0"}),
              plain);
    EXPECT_EQ(notes_and_order({"--gtest_filter=Ends.*"},
                              {{"GTEST_BREAK_ON_FAILURE", "1"}, {"GTEST_CATCH_EXCEPTIONS", "0"}}),
              plain);
}

// Starting at 99998 lets three iterations reach the end of the range: the seeds are 99998, 99999
// and then 1, not 100000 or 0.
TEST(GtestFront, RepeatRunsTheTestsAgainWithTheEnvironmentsSetUpOnceAndTheNextSeedEachTime) {
    auto const ran =
        run_program(selftest::gtest_front_suite(),
                    {"--gtest_filter=Order.First:Semantics.Exceptions", "--gtest_worker_threads=1",
                     "--gtest_repeat=3", "--gtest_shuffle", "--gtest_random_seed=99998"});
    EXPECT_EQ(ran.exit_code, 0u) << ran.err;
    std::string kept;
    std::string const out = without_times(ran.out);
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
        std::string const line = out.substr(at, out.find('\n', at) - at);
        // Keeps the lines that belong to an iteration or to the environment and drops those of the
        // tests, whose order follows the shuffle and is no concern of this test.
        if (line.rfind("Repeating", 0) == 0 || line.rfind("Note: ", 0) == 0 ||
            line.find("Global test environment") != std::string::npos ||
            line.rfind("[  PASSED  ]", 0) == 0) {
            kept += line + "\n";
        }
    }
    // The environment's set-up stands in the first iteration and its tear-down in the third, with
    // the second showing neither. Each iteration reports its own 2 passed tests, and the counts
    // are not added up.
    EXPECT_EQ(kept, "Repeating all tests (iteration 1) . . .\n"
                    "Note: Randomizing tests' orders with a seed of 99998 .\n"
                    "[----------] Global test environment set-up.\n"
                    "[  PASSED  ] 2 tests.\n"
                    "Repeating all tests (iteration 2) . . .\n"
                    "Note: Randomizing tests' orders with a seed of 99999 .\n"
                    "[  PASSED  ] 2 tests.\n"
                    "Repeating all tests (iteration 3) . . .\n"
                    "Note: Randomizing tests' orders with a seed of 1 .\n"
                    "[----------] Global test environment tear-down\n"
                    "[  PASSED  ] 2 tests.\n")
        << ran.out;
    // One failed iteration fails the run; listeners hear of the program's start and end once.
    auto const failed = run_program(selftest::gtest_front_suite(),
                                    {"--gtest_filter=Ends.FailsAndGoesOn", "--gtest_brief=1"},
                                    {{"GTEST_REPEAT", "2"}, {"GTEST_FRONT_SUITE_TELL", "1"}});
    EXPECT_EQ(failed.exit_code, 1u) << failed.err;
    // Counts the places where the text occurs, moving on by one character after each.
    auto const count = [&](const std::string& text) {
        std::size_t found = 0;
        for (std::size_t at = failed.out.find(text); at != std::string::npos;
             at = failed.out.find(text, at + 1)) {
            ++found;
        }
        return found;
    };
    EXPECT_EQ(count("event: program start"), 1u) << failed.out;
    EXPECT_EQ(count("event: program end"), 1u) << failed.out;
    // The test's own events come once per iteration, in contrast to those of the program above, so
    // the count of 2 also proves that the setting GTEST_REPEAT took effect.
    EXPECT_EQ(count("event: test end FailsAndGoesOn failed"), 2u) << failed.out;
    // The brief console leaves out the line that announces an iteration, which the run before,
    // without that flag, did show.
    EXPECT_EQ(count("Repeating all tests"), 0u) << failed.out;
    auto const bad = run_program(selftest::gtest_front_suite(), {"--gtest_repeat=twice"});
    EXPECT_EQ(bad.exit_code, 1u);
    EXPECT_EQ(bad.err, "error: the flag --gtest_repeat is \"twice\": it takes a whole number "
                       "(below 0: for ever)\n");
}

} // namespace
