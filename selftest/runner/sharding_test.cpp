// The settings that build systems spreading tests over machines pass: shards, the status file
// and the extra JUnit document; and what the settings that name files may name.
#include "runner/util/text.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;
using selftest::run_program;

// Tells the systems apart by the path separator alone. Tests that need a shell, links or FIFOs ask
// this first and skip those parts elsewhere.
bool posix() {
    return platform::path_separator == '/';
}

// Picks the case names out of what `--list` prints, in printed order and with duplicates kept.
// From "passes: test\n\n1 test, 0 benchmarks\n" it returns just "passes": the blank line and the
// summary have no ": test" or ": benchmark" at their end.
std::vector<std::string> listed(const std::string& out) {
    std::vector<std::string> names;
    std::regex const line("([^\n]+): (test|benchmark)\n");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        names.push_back((*it)[1].str());
    }
    return names;
}

TEST(Sharding, ShardsTogetherSelectEveryCaseOnceAndAreBalanced) {
    auto const all = listed(run_program(selftest::showcase_suite(), {"--list", "-q"}).out);
    // The totals below are chosen around this count, and other tests here rely on it too (15 and
    // 14 filtered out), so a case added to or taken from the showcase suite has to be followed in
    // all of them.
    ASSERT_EQ(all.size(), 16u);
    // With 16 cases, 3 shards should hold 6, 5 and 5, and 5 shards 4, 3, 3, 3 and 3. A total of 16
    // gives each shard one case, and 20 leaves four shards empty, which must still list without
    // trouble.
    for (int const total : {1, 3, 5, 16, 20}) {
        std::multiset<std::string> together;
        // Both start at the far end of their range, so the first shard sets them whatever its
        // size.
        std::size_t smallest = all.size();
        std::size_t largest = 0;
        for (int index = 0; index < total; ++index) {
            auto const share = listed(run_program(selftest::showcase_suite(), {"--list", "-q"},
                                                  {{"TEST_TOTAL_SHARDS", std::to_string(total)},
                                                   {"TEST_SHARD_INDEX", std::to_string(index)}})
                                          .out);
            // A multiset keeps repeats, so a case handed to two shards is there twice and the
            // comparison below fails. A plain set would hide it.
            together.insert(share.begin(), share.end());
            smallest = std::min(smallest, share.size());
            largest = std::max(largest, share.size());
        }
        // Compares contents only: the shards may deal the cases out in any order.
        EXPECT_EQ(together, std::multiset<std::string>(all.begin(), all.end())) << total;
        EXPECT_LE(largest - smallest, 1u) << total;
    }
}

// The name filter leaves 2 of the 16 cases and the shard then takes 1 of those 2. Had the shard
// been taken from the whole list first, it could have held none or both of them, depending on
// where they stand.
TEST(Sharding, ShardsAreTakenAfterTheSelectionAndTheRestIsFilteredOut) {
    auto const ran = run_program(selftest::showcase_suite(), {"passes", "--test-threads=1"},
                                 {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}});
    // "passes" selects passes and prints_and_passes; the second shard gets the second.
    EXPECT_NE(ran.out.find("running 1 test\ntest prints_and_passes ... ok\n"), std::string::npos)
        << ran.out;
    // 16 - 1 = 15: the case that went to the other shard is counted with the 14 that the name
    // filter dropped.
    EXPECT_NE(ran.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 15 filtered out"),
              std::string::npos);
}

TEST(Sharding, BadSettingsAreFatalStops) {
    struct Row {
        std::vector<std::pair<std::string, std::string>> environment;
        const char* message;
    };
    // Either setting without the other, an index equal to the total (with 3 shards the valid ones
    // are 0 to 2), a total of 0, which leaves no valid index at all, and a total that is not a
    // number.
    Row const rows[] = {
        {{{"TEST_TOTAL_SHARDS", "3"}},
         "TEST_SHARD_INDEX must be set when TEST_TOTAL_SHARDS is set"},
        {{{"TEST_SHARD_INDEX", "0"}}, "TEST_TOTAL_SHARDS must be set when TEST_SHARD_INDEX is set"},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
         "TEST_SHARD_INDEX is 3, should be less than TEST_TOTAL_SHARDS (3)."},
        {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_SHARD_INDEX is 0, should be less than TEST_TOTAL_SHARDS (0)."},
        {{{"TEST_TOTAL_SHARDS", "two"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `two`, should be a number (invalid digit found in string)."},
    };
    for (auto const& row : rows) {
        auto const stopped = run_program(selftest::showcase_suite(), {"--list"}, row.environment);
        EXPECT_EQ(stopped.exit_code, 101u);
        // The settings are checked before anything is listed, so a caller that reads standard
        // output gets no partial list.
        EXPECT_EQ(stopped.out, "");
        // The message must fill a whole line right after one that ends in a colon; the text before
        // that is left open.
        EXPECT_NE(stopped.err.find(std::string(":\n") + row.message + "\n"), std::string::npos)
            << stopped.err;
    }
}

// Shard 0 of 1 holds the whole suite, so the counts in both reports are those of a run without
// shards: 3 tests.
TEST(Sharding, TheStatusFileIsCreatedAndTheRecordWrittenBeside) {
    selftest::ScratchDir scratch;
    auto const status = scratch / "status";
    auto const xml = scratch / "report.xml";
    auto const ran = run_program(selftest::intake_suite(), {"--test-threads=1"},
                                 {{"TEST_TOTAL_SHARDS", "1"},
                                  {"TEST_SHARD_INDEX", "0"},
                                  {"TEST_SHARD_STATUS_FILE", status.string()},
                                  {"XML_OUTPUT_FILE", xml.string()}});
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    EXPECT_TRUE(std::filesystem::exists(status));
    EXPECT_NE(ran.out.find("test result: ok. 3 passed"), std::string::npos)
        << "the console report stays on standard output";
    std::string const record = selftest::read_file(xml);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the document begins with this text. The text stops at the opening quote of the time,
    // which differs from run to run.
    EXPECT_EQ(record.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites><testsuite "
                           "name=\"new_alarm_intake\" tests=\"3\" failures=\"0\" errors=\"0\" "
                           "skipped=\"0\" time=\"",
                           0),
              0u)
        << record;
    // Looked up one by one, so the order of the cases in the document does not matter; each match
    // again stops before the time.
    for (auto const* name : {"message_file_body_accepted", "positional_mangled_body_rejected",
                             "stdin_body_accepted"}) {
        EXPECT_NE(record.find(std::string("<testcase classname=\"new_alarm_intake\" name=\"") +
                              name + "\" time=\""),
                  std::string::npos)
            << name;
    }
}

// A case runs only if both filters select it. The environment's "passes" lets through passes and
// prints_and_passes, and the arguments can narrow that pair but not widen it: "prints" leaves one,
// and "sleeps" shares nothing with it and leaves none.
TEST(BuildSystem, ItsFilterIsAppliedAlongWithTheCommandLines) {
    struct Row {
        std::vector<std::string> arguments;
        std::string listed;
    };
    Row const rows[] = {
        {{"--list"}, "passes: test\nprints_and_passes: test\n\n2 tests, 0 benchmarks\n"},
        {{"--list", "prints"}, "prints_and_passes: test\n\n1 test, 0 benchmarks\n"},
        {{"--list", "--exact", "passes"}, "passes: test\n\n1 test, 0 benchmarks\n"},
        {{"--list", "sleeps"}, "0 tests, 0 benchmarks\n"},
    };
    for (auto const& row : rows) {
        auto const ran = run_program(selftest::showcase_suite(), row.arguments,
                                     {{"TESTBRIDGE_TEST_ONLY", "passes"}});
        // An empty selection is a success too, as the last row shows.
        EXPECT_EQ(ran.exit_code, 0u);
        EXPECT_EQ(ran.out, row.listed);
    }
    // The same filter on a real run instead of a listing: 16 - 2 = 14 cases are filtered out.
    auto const ran =
        run_program(selftest::showcase_suite(), {}, {{"TESTBRIDGE_TEST_ONLY", "passes"}});
    EXPECT_NE(ran.out.find("running 2 tests\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("14 filtered out"), std::string::npos);
}

// The three runs share one file name, and the crash comes last because it leaves the file behind.
// Before it, each check needs the file to be gone.
TEST(BuildSystem, ThePrematureExitFileStaysOnlyWhenTheProcessDidNotEndAsItShould) {
    selftest::ScratchDir scratch;
    auto const file = scratch / "premature";
    auto const passed = run_program(selftest::showcase_suite(), {"--exact", "passes"},
                                    {{"TEST_PREMATURE_EXIT_FILE", file.string()}});
    EXPECT_EQ(passed.exit_code, 0u);
    EXPECT_FALSE(std::filesystem::exists(file)) << "removed at a normal end";
    auto const failed = run_program(selftest::showcase_suite(), {"--exact", "fails_assertion"},
                                    {{"TEST_PREMATURE_EXIT_FILE", file.string()}});
    EXPECT_EQ(failed.exit_code, 101u);
    EXPECT_FALSE(std::filesystem::exists(file)) << "a failed case is a normal end too";
    auto const crashed = run_program(selftest::hazards_suite(), {"--exact", "terminates"},
                                     {{"TEST_PREMATURE_EXIT_FILE", file.string()}});
    // Only that the code is not 0 is asked here, since a crash ends the process with a different
    // code on each system.
    EXPECT_NE(crashed.exit_code, 0u);
    EXPECT_TRUE(std::filesystem::exists(file)) << "a crash leaves it";
}

TEST(BuildSystem, APrematureExitFileThatIsNotARegularFileIsLeftAlone) {
    struct Row {
        const char* what;
        const char* made_by; // a shell command on $0; empty: a directory, made here
        bool read_meanwhile; // the suite runs with the FIFO open for reading, so that it is not
                             // kept waiting for a reader
    };
    Row const rows[] = {
        {"a directory", "", false},
        {"a link to a directory", "mkdir \"$0.d\" && ln -s \"$0.d\" \"$0\"", false},
        {"a FIFO", "mkfifo \"$0\"", true},
        // A device anyone may have made: the null device's numbers (as root only).
        {"a device", "mknod \"$0\" c 1 3 2>/dev/null", false},
    };
    for (auto const& row : rows) {
        // The row with an empty command is made by the filesystem library and so runs on every
        // system.
        if (!posix() && *row.made_by != '\0') {
            continue;
        }
        // A new directory for each row, because every row makes its entry under the same name.
        selftest::ScratchDir scratch;
        auto const path = scratch / "premature";
        if (*row.made_by == '\0') {
            fs::create_directory(path);
        } else if (selftest::run_shell(row.made_by, path).exit_code != 0) {
            // The entry could not be made, for example when mknod is refused to an ordinary user,
            // so the row has nothing to test.
            continue;
        }
        // Looks at the entry itself without following it. For the link this gives "symlink"; a
        // followed status would say "directory" before and after, even if the link had been
        // replaced by one.
        auto const type = fs::symlink_status(path).type();
        // `3<>` opens the FIFO for reading and writing at once, which on Linux does not wait for
        // another process. Descriptor 3 stays open across `exec`, so the suite itself holds the
        // reading end while it runs.
        auto const ran = row.read_meanwhile
                             ? selftest::run_shell(
                                   "exec 3<>'" + path.string() + "'; TEST_PREMATURE_EXIT_FILE='" +
                                       path.string() + "' exec \"$0\" --exact passes",
                                   selftest::showcase_suite())
                             : run_program(selftest::showcase_suite(), {"--exact", "passes"},
                                           {{"TEST_PREMATURE_EXIT_FILE", path.string()}});
        EXPECT_EQ(ran.exit_code, 0u) << row.what << ": " << ran.err;
        EXPECT_NE(ran.err.find("warning: TEST_PREMATURE_EXIT_FILE names " +
                               verdict::quoted_form(path.string()) +
                               ", which is not a regular file: it is left alone\n"),
                  std::string::npos)
            << row.what << ": " << ran.err;
        EXPECT_EQ(fs::symlink_status(path).type(), type) << row.what << " was changed";
    }
}

TEST(FileSettings, AFifoWithoutAReaderIsAnErrorAtOnceAndAPipeWithOneIsWrittenTo) {
    if (!posix()) {
        GTEST_SKIP() << "FIFOs";
    }
    selftest::ScratchDir scratch;
    auto const fifo = scratch / "fifo";
    // One FIFO serves all the rows, so none of them may remove or replace it; the type check at
    // the end of the loop guards the rows after it.
    ASSERT_EQ(selftest::run_shell("mkfifo \"$0\"", fifo).exit_code, 0u);
    struct Row {
        const char* setting; // "--logfile" for the option
        const char* arguments;
        std::uint32_t exit_code;
    };
    Row const rows[] = {
        {"XML_OUTPUT_FILE", "--exact passes", 101},
        {"--logfile", "--exact passes", 101},
        {"VERDICT_TAGS_FILE", "--list", 101},
        // Touched without being opened, or left alone: the run goes on.
        {"TEST_SHARD_STATUS_FILE", "--exact passes", 0},
        {"TEST_PREMATURE_EXIT_FILE", "--exact passes", 0},
    };
    for (auto const& row : rows) {
        std::string const setting(row.setting);
        std::string const quoted = "'" + fifo.string() + "'";
        // An option goes after the other arguments, a variable before `exec`. The second row gives
        // `exec timeout 60 "$0" --exact passes --logfile '<fifo>'`, the third
        // `VERDICT_TAGS_FILE='<fifo>' exec timeout 60 "$0" --list`.
        std::string const line =
            setting.starts_with("--")
                ? "exec timeout 60 \"$0\" " + std::string(row.arguments) + " " + setting + " " +
                      quoted
                : setting + "=" + quoted + " exec timeout 60 \"$0\" " + row.arguments;
        // A suite kept waiting for a reader is ended by the timeout, and fails here.
        auto const ran = selftest::run_shell(line, selftest::showcase_suite());
        // `timeout` itself exits with 124 when the limit is reached, which matches neither 101 nor
        // 0, so a hang cannot pass for an expected failure.
        EXPECT_EQ(ran.exit_code, row.exit_code) << setting << ": " << ran.err;
        if (row.exit_code != 0) {
            EXPECT_NE(ran.err.find("error: io error when listing tests: BrokenPipe: no process "
                                   "reads the FIFO, so nothing can be written to it: " +
                                   verdict::quoted_form(fifo.string()) + "\n"),
                      std::string::npos)
                << setting << ": " << ran.err;
        }
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo) << setting;
    }
    // Standard output here is a pipe with a reader: the record goes into it, as it always has.
    auto const to_pipe = run_program(selftest::showcase_suite(), {"--exact", "passes"},
                                     {{"XML_OUTPUT_FILE", "/dev/stdout"}});
    EXPECT_EQ(to_pipe.exit_code, 0u) << to_pipe.err;
    // The document shares standard output with the console report, so only a fragment of it is
    // searched for.
    EXPECT_NE(to_pipe.out.find("<testcase classname=\"showcase\" name=\"passes\""),
              std::string::npos)
        << to_pipe.out;
}

} // namespace
