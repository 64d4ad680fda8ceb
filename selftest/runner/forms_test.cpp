// Sections, typed cases, tags and skips at run time, seen from outside through a built suite.
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

namespace platform = verdict::platform;
using selftest::run_program;

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the built forms suite as a child. The environment is taken by value so that
// VERDICT_UNSTABLE can be added for each run, whether or not its arguments use -Z, without
// changing the caller's list.
platform::ChildOutput forms(const std::vector<std::string>& arguments,
                            Environment environment = {}) {
    environment.emplace_back("VERDICT_UNSTABLE", "1");
    return run_program(selftest::forms_suite(), arguments, environment);
}

// Times, thread ids and the path's separators vary from run to run and system to system.
std::string steady(std::string text) {
    // The words around each varying part belong to the pattern, so other numbers in the text are
    // left alone. "finished in 0.03s" becomes "finished in T", and "' (4711) panicked at " becomes
    // "' (ID) panicked at ".
    text = std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]{2}s"), "finished in T");
    text =
        std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked at "), "' (ID) panicked at ");
    text = std::regex_replace(text, std::regex("time=\"[0-9.]+\""), "time=\"T\"");
    // The timestamp and host name are removed, not replaced, and the blank before them stays. Text
    // compared with a record must allow for that or go through this function too.
    text = std::regex_replace(text, std::regex("timestamp=\"[^\"]*\" hostname=\"[^\"]*\""), "");
    text = std::regex_replace(text, std::regex("\"exec_time\": [0-9.]+"), "\"exec_time\": T");
    // Only the separators in this one directory prefix are made uniform, so other backslashes in a
    // report stay as they were.
    return std::regex_replace(text, std::regex("selftest[/\\\\]suites[/\\\\]"), "selftest/suites/");
}

const std::string note =
    "note: run with `VERDICT_BACKTRACE=1` environment variable to display a backtrace\n";

// What a run of the one case writes between its heading and the failures' list.
std::string failure_output(const std::string& name) {
    auto const ran = forms({"--exact", name});
    EXPECT_EQ(ran.exit_code, 101u) << name;
    std::string const out = steady(ran.out);
    std::string const heading = "---- " + name + " stdout ----\n";
    std::size_t const begin = out.find(heading);
    // The four spaces matter: they pick the closing list of names, not the earlier heading of the
    // same word that introduces the outputs. The match begins with the blank line's newline, so
    // the text returned still ends in an empty line.
    std::size_t const end = out.find("\nfailures:\n    ");
    // If either mark is absent, the offsets below would be meaningless. The failure is recorded
    // and the whole output returned, so the caller's comparison fails too and shows it.
    if (begin == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << out;
        return out;
    }
    return out.substr(begin + heading.size(), end - begin - heading.size());
}

TEST(Forms, FailureReportsNameTheSectionOrTheTypeOfTheFailingCase) {
    struct Row {
        std::string name;
        std::string output;
    };
    // The positions are lines and columns in selftest/suites/forms_suite.cpp, so an edit there
    // that moves a case must be matched here. Each row runs in a process of its own, which is why
    // the note follows the first report of each, and a second report in the same row comes without
    // it. Where a check failed but the body went on, that second report gives the count and the
    // position of the case itself.
    Row const rows[] = {
        {"fails::in_a_section",
         "\nthread 'fails::in_a_section' (ID) panicked at selftest/suites/forms_suite.cpp:34:13:\n"
         "`1 + 1 == 3` does not hold\n  left: 2\n right: 3\nin section: outer / inner\n" +
             note + "\n"},
        {"fails::typed<unsigned char>",
         "\nthread 'fails::typed<unsigned char>' (ID) panicked at "
         "selftest/suites/forms_suite.cpp:65:5:\n"
         "`sizeof(TestType) == sizeof(int)` does not hold\n  left: 1\n right: 4\n" +
             note + "\n"},
        // A body that stops reaching a section it reached before would be run for ever.
        {"fails::section_not_reached_again",
         "\nthread 'fails::section_not_reached_again' (ID) panicked at "
         "selftest/suites/forms_suite.cpp:39:1:\n"
         "the section \"once\" was reached in an earlier run of the case's body but not in the "
         "run after it\n" +
             note + "\n"},
        {"fails::section_on_a_helper_thread",
         "\nthread '<unnamed>' (ID) panicked at selftest/suites/forms_suite.cpp:51:9:\n"
         "the section \"lost\" is outside the body of a running case: sections belong to an "
         "ordinary case's body, on the thread that runs it\n" +
             note + "\n"},
        // A failed check is not undone by skipping afterwards.
        {"fails::check_then_skip", "\nthread 'fails::check_then_skip' (ID) panicked at "
                                   "selftest/suites/forms_suite.cpp:90:5:\n"
                                   "`1 == 2` does not hold\n  left: 1\n right: 2\n" +
                                       note +
                                       "\nthread 'fails::check_then_skip' (ID) panicked at "
                                       "selftest/suites/forms_suite.cpp:89:1:\n1 check failed\n\n"},
        // A skip in one section hides no failure in another, run before it or after.
        {"fails::before_a_skipping_section",
         "\nthread 'fails::before_a_skipping_section' (ID) panicked at "
         "selftest/suites/forms_suite.cpp:110:9:\n"
         "`1 == 2` does not hold\n  left: 1\n right: 2\nin section: fails\n" +
             note +
             "\nthread 'fails::before_a_skipping_section' (ID) panicked at "
             "selftest/suites/forms_suite.cpp:108:1:\n1 check failed\n\n"},
        {"fails::after_a_skipping_section",
         "\nthread 'fails::after_a_skipping_section' (ID) panicked at "
         "selftest/suites/forms_suite.cpp:122:9:\n"
         "`1 == 2` does not hold\n  left: 1\n right: 2\nin section: fails\n" +
             note + "\n"},
        {"fails::after_a_skipping_inner_section",
         "\nthread 'fails::after_a_skipping_inner_section' (ID) panicked at "
         "selftest/suites/forms_suite.cpp:132:13:\n"
         "`1 == 2` does not hold\n  left: 1\n right: 2\nin section: outer / fails\n" +
             note + "\n"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(failure_output(row.name), row.output) << row.name;
    }
}

// The record a build engine keeps (XML_OUTPUT_FILE) of a run of the cases named, its times in a
// fixed form.
std::string record_of(const std::vector<std::string>& names, std::uint32_t status) {
    // The directory lives only as long as this call, so the record is read before returning. The
    // status is the exit code the caller expects: 101 if a named case fails, 0 otherwise.
    selftest::ScratchDir scratch;
    auto const record = scratch / "record.xml";
    std::vector<std::string> arguments = {"--exact"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    auto const ran = forms(arguments, {{"XML_OUTPUT_FILE", record.string()}});
    EXPECT_EQ(ran.exit_code, status) << ran.out << ran.err;
    return steady(selftest::read_file(record));
}

TEST(Forms, TheRecordsFailureMessageIsTheFirstLineOfTheFirstFailure) {
    struct Row {
        std::string name;
        std::string message;
    };
    Row const rows[] = {
        // Not the count of failed checks the case ends with ...
        {"fails::check_then_skip", "`1 == 2` does not hold"},
        // ... nor the assertion that stopped it after two failed checks.
        {"fails::checks_then_an_assertion", "the first failure"},
    };
    // Both cases run in one process and share a document, so each message has to be looked up next
    // to its case's name.
    std::string const document =
        record_of({"fails::check_then_skip", "fails::checks_then_an_assertion"}, 101);
    for (auto const& row : rows) {
        // The text searched for runs from the name through the time to the start of the failure
        // element without a gap, so a message that belongs to the other case cannot satisfy it.
        EXPECT_NE(document.find("name=\"" + row.name + "\" time=\"T\"><failure message=\"" +
                                row.message + "\" type=\"assert\"><![CDATA["),
                  std::string::npos)
            << row.name << ": " << document;
    }
    // The failure element still holds every report.
    EXPECT_NE(document.find("the last failure"), std::string::npos) << document;
    EXPECT_NE(document.find("1 check failed"), std::string::npos) << document;
}

TEST(Forms, ATypedCaseIsRecordedInTheClassOfItsNameWhateverItsType) {
    std::string const document = record_of({"typed::zero_is_false<std::string>"}, 0);
    // The "::" inside std::string must not be taken for the end of the class. Cutting at the last
    // one would give a class ending in "zero_is_false<std" instead of "typed". In the attribute
    // "<" is escaped while ">" stands as it is.
    EXPECT_NE(document.find("<testcase classname=\"forms_suite.typed\" "
                            "name=\"typed::zero_is_false&lt;std::string>\""),
              std::string::npos)
        << document;
}

TEST(Forms, TheBodyRunsOncePerInnermostSectionAndIsOneCase) {
    // Without capture, what the body prints lands directly between the heading and the result
    // line, which shows the runs in order.
    auto const ran = forms({"--exact", "sections::each_leaf_once", "--no-capture"});
    EXPECT_EQ(ran.exit_code, 0u) << ran.err;
    // Section a holds a1 and a2, and b stands alone, so the body runs three times and enters a
    // twice, yet one case is counted. The 21 filtered out are the suite's other cases, so adding a
    // case there changes this number.
    EXPECT_EQ(steady(ran.out), "\nrunning 1 test\n"
                               "[start][a][a1][end]\n[start][a][a2][end]\n[start][b][end]\n"
                               "test sections::each_leaf_once ... ok\n\n"
                               "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 21 "
                               "filtered out; finished in T\n\n");
    // A failure ends the case in the run it happens in: the sections left never run.
    auto const failed =
        forms({"--exact", "sections::each_leaf_once"}, {{"FORMS_FAIL_AFTER_SECTIONS", "1"}});
    // This run keeps its output, so the prints appear under the case's heading. The first pass
    // ends with a1 and the report follows at once, with no [a2] or [b] between them. The empty
    // line is the newline that begins a report.
    EXPECT_NE(steady(failed.out)
                  .find("---- sections::each_leaf_once stdout ----\n"
                        "[start][a][a1][end]\n\nthread"),
              std::string::npos)
        << failed.out;
}

TEST(Forms, EachTypeIsACaseOfItsOwnNamedAsTheTypeIsWritten) {
    auto const listed = forms({"--list", "--", "zero_is_false"});
    // The names carry the type as the source spells it, so std::string is not expanded to the
    // template behind it.
    EXPECT_EQ(listed.out, "typed::zero_is_false<int>: test\n"
                          "typed::zero_is_false<long>: test\n"
                          "typed::zero_is_false<std::string>: test\n\n3 tests, 0 benchmarks\n");
    // The name with its type works as an exact filter and selects one of the three cases.
    auto const one = forms({"--exact", "typed::zero_is_false<std::string>"});
    EXPECT_EQ(one.exit_code, 0u);
    EXPECT_NE(one.out.find("\nrunning 1 test\ntest typed::zero_is_false<std::string> ... ok\n"),
              std::string::npos)
        << one.out;
}

// Every report of a case that skipped itself, with the case's name and its report's times put in
// a fixed form.
std::vector<std::string> reports_of(const std::string& name, const std::string& placeholder) {
    std::vector<std::string> reports;
    // The order fixes the indexes callers use: 0 pretty, 1 terse, 2 JSON, 3 JUnit, and 4 the
    // XML_OUTPUT_FILE record added after the loop.
    for (auto const& format : {std::vector<std::string>{"--format", "pretty"},
                               {"--format", "terse"},
                               {"-Z", "unstable-options", "--format", "json"},
                               {"-Z", "unstable-options", "--format", "junit"}}) {
        std::vector<std::string> arguments = format;
        arguments.insert(arguments.end(), {"--exact", name});
        auto const ran = forms(arguments);
        EXPECT_EQ(ran.exit_code, 0u) << name << ran.err;
        // The name is replaced so that reports of two differently named cases can be compared. It
        // is used as a regular expression, so it must hold no special characters.
        reports.push_back(std::regex_replace(steady(ran.out), std::regex(name), placeholder));
    }
    selftest::ScratchDir scratch;
    auto const record = scratch / "record.xml";
    auto const ran = forms({"--exact", name}, {{"XML_OUTPUT_FILE", record.string()}});
    EXPECT_EQ(ran.exit_code, 0u);
    reports.push_back(
        std::regex_replace(steady(selftest::read_file(record)), std::regex(name), placeholder));
    return reports;
}

TEST(Forms, ASkipAtRunTimeIsReportedAsAnIgnoreMarkWithTheSameReasonIs) {
    // Each run holds a single case, so the totals can be compared along with the case's own line.
    // The skipping case and the marked one must agree in all five reports.
    auto const skipped = reports_of("skips::with_reason", "NAME");
    EXPECT_EQ(skipped, reports_of("skips::marked", "NAME"));
    // Stops the test before the indexes 0 and 4 below could reach past the end.
    ASSERT_EQ(skipped.size(), 5u);
    EXPECT_NE(skipped[0].find("test NAME ... ignored, no database here\n"), std::string::npos)
        << skipped[0];
    EXPECT_NE(skipped[4].find("<skipped message=\"no database here\"/>"), std::string::npos)
        << skipped[4];
    // Without a reason, and from a fixture's constructor.
    auto const bare = forms({"--exact", "skips::without_reason"});
    EXPECT_NE(bare.out.find("test skips::without_reason ... ignored\n"), std::string::npos);
    auto const fixture = forms({"--exact", "skips::in_a_fixture"});
    EXPECT_NE(fixture.out.find("test skips::in_a_fixture ... ignored, no device\n"),
              std::string::npos);
    // In a section: its other sections still run, and the first skip's reason is reported.
    auto const sections = forms({"--exact", "skips::in_one_section", "--no-capture"});
    EXPECT_EQ(sections.exit_code, 0u) << sections.err;
    // "[passes]" is printed by another section of the same case. Finding it right before the
    // result line shows that the skip ended its own section and not the whole body, though the
    // case still counts as ignored.
    EXPECT_NE(sections.out.find("\n[passes]\ntest skips::in_one_section ... ignored, not here\n"),
              std::string::npos)
        << sections.out;
}

TEST(Forms, TagsReachTheRecordAndTheTagsFileAndChangeNoListing) {
    selftest::ScratchDir scratch;
    auto const tags_file = scratch / "tags.json";
    auto const listed =
        forms({"--list", "-Z", "unstable-options", "--format", "json", "--", "tags"},
              {{"VERDICT_TAGS_FILE", tags_file.string()}});
    EXPECT_EQ(listed.exit_code, 0u) << listed.err;
    // The file has one JSON object per line, and a case's tags are joined into one string with
    // ";".
    EXPECT_EQ(selftest::read_file(tags_file),
              "{ \"name\": \"tags::db_and_slow\", \"tags\": \"db;slow\" }\n"
              "{ \"name\": \"tags::db_ignored\", \"tags\": \"db\" }\n"
              "{ \"name\": \"tags::from_the_environment\", \"tags\": \"chosen\" }\n");
    // The second listing runs without VERDICT_TAGS_FILE, so any trace of the tags file in standard
    // output would make the two differ.
    EXPECT_EQ(listed.out,
              forms({"--list", "-Z", "unstable-options", "--format", "json", "--", "tags"}).out);
    // The quote before db matters: the case names contain "db" too, but after "tags::", so only a
    // tag written as a string of its own would match.
    EXPECT_EQ(listed.out.find("\"db"), std::string::npos) << listed.out;

    auto const record = scratch / "record.xml";
    auto const ran =
        forms({"--exact", "tags::db_and_slow"}, {{"XML_OUTPUT_FILE", record.string()}});
    EXPECT_EQ(ran.exit_code, 0u);
    // The record keeps the tags in a property named after the case, placed ahead of the testcase
    // element instead of inside it.
    EXPECT_NE(selftest::read_file(record).find(
                  "<properties><property name=\"tags:tags::db_and_slow\" value=\"db;slow\"/>"
                  "</properties><testcase "),
              std::string::npos)
        << selftest::read_file(record);
}

TEST(Forms, ATagCTestCouldNotTakeStopsTheSuiteAtItsCase) {
    // Tags are joined with ";", so "a;b" could not be told from two tags. The case takes its tag
    // from FORMS_TAG, which lets one built suite try both values.
    for (std::string const tag : {"", "a;b"}) {
        auto const ran = forms({"--list"}, {{"FORMS_TAG", tag}});
        EXPECT_EQ(ran.exit_code, 101u) << tag;
        // Even a listing must print nothing, because the suite stops before the first name is
        // written.
        EXPECT_EQ(ran.out, "") << tag;
        // The failure is raised on the main thread and carries the position of the case that has
        // the tag, so the reader is led to the declaration to change.
        EXPECT_EQ(steady(ran.err),
                  "\nthread 'main' (ID) panicked at selftest/suites/forms_suite.cpp:105:1:\n"
                  "the case \"tags::from_the_environment\" has the tag \"" +
                      tag + "\": a tag must be non-empty and hold no \";\"\n" + note)
            << tag;
    }
}

} // namespace
