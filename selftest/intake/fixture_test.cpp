/*
 * Tests the parts that prepare an intake case: the settings text, the files and command that
 * build_home_fixture makes, the lookup of the tool, the optional wrapper program, and the
 * temporary homes. Most of these take their inputs as arguments, so a test can pass a made-up
 * search, name generator or variable value and leave the process environment alone. The Fixture
 * class serves the tests that need a real home and the fake tool. The last test checks the suite's
 * table of cases against the text of the source it describes.
 */
#include "new_alarm_intake.hpp"

#include "intake/fixture.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/util/text.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;
using selftest::ScopedEnv;
using selftest::ScratchDir;

// Brings a native string to UTF-8, so that the same narrow literals can be compared on platforms
// whose native strings are wide.
std::string native_text(const platform::NativeString& text) {
    return platform::utf8_from_native(text);
}

// The path appears twice, alone and followed by " live", and both must be converted. A path that
// already has forward slashes comes through unchanged.
TEST(SettingsText, WindowsPathsGetForwardSlashesInBothPlaces) {
    EXPECT_EQ(intake::settings_text(R"(C:\build\target\debug\quill.exe)"),
              R"({"env":{"QUILL":"C:/build/target/debug/quill.exe",)"
              R"("LIVE":"C:/build/target/debug/quill.exe live"},"hooks":{}})");
    EXPECT_EQ(intake::settings_text("/opt/build/bin/quill"),
              R"({"env":{"QUILL":"/opt/build/bin/quill","LIVE":"/opt/build/bin/quill live"},)"
              R"("hooks":{}})");
}

TEST(SettingsText, QuotesAndControlCharactersInAPathAreEscaped) {
    // Without the escapes the file would not be JSON at all.
    EXPECT_EQ(intake::settings_text("/tmp/a\"b\nc\x1f"
                                    "d/quill"),
              R"({"env":{"QUILL":"/tmp/a\"b\u000ac\u001fd/quill",)"
              R"("LIVE":"/tmp/a\"b\u000ac\u001fd/quill live"},"hooks":{}})");
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set_path("VERDICT_TOOL_quill", selftest::fake_quill())
            .unset(intake::runner_wrapper_variable(intake::target_triple));
    }
    ScopedEnv env_;
    ScratchDir base_;
    // Declared after base_, because it is made inside that directory while the members are being
    // constructed, and so it is also destroyed first. The directory is passed in directly, so this
    // does not depend on the temporary directory variable.
    intake::IsolatedHome home_ =
        intake::make_home_in(base_.path(), intake::random_home_name).value();
    selftest::CapturedStderr quiet_;
};

TEST_F(Fixture, WritesTheFilesByteForByteAndPointsTheToolIntoTheHome) {
    ToolCommand const command = build_home_fixture(home_.path());

    auto const claude = home_.path() / ".claude";
    // The settings name the tool path fixed at build time, while the command below runs the one
    // from VERDICT_TOOL_quill. The two differ here, so mixing them up would fail the test.
    EXPECT_EQ(selftest::read_file(claude / "settings.json"),
              intake::settings_text(intake::build_time_tool_path));
    EXPECT_EQ(selftest::read_file(claude / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
    // The text is exactly 25 bytes, so a trailing newline or a byte order mark would show.
    EXPECT_EQ(fs::file_size(claude / "LIVE_AGENT_IDS.json"), 25u);
    // Exactly the two files above: a temporary or backup file left by the writing would be counted
    // too.
    EXPECT_EQ(std::distance(fs::directory_iterator(claude), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_directory(home_.path() / "spt"));
    EXPECT_TRUE(fs::is_empty(home_.path() / "spt"));

    auto const& child = command.child();
    EXPECT_EQ(fs::path(child.program), selftest::fake_quill());
    // Without a wrapper the program is the tool itself and the argument list starts empty. A case
    // adds its own arguments and input afterwards.
    EXPECT_TRUE(child.arguments.empty());
    EXPECT_FALSE(child.input.has_value());
    // The variables are checked by index, so their order is part of what is expected. The size is
    // asserted first because the lines below index up to 2.
    ASSERT_EQ(child.environment.size(), 3u);
    EXPECT_EQ(native_text(child.environment[0].first), "HOME");
    EXPECT_EQ(fs::path(child.environment[0].second), home_.path());
    EXPECT_EQ(native_text(child.environment[1].first), "USERPROFILE");
    EXPECT_EQ(fs::path(child.environment[1].second), home_.path());
    EXPECT_EQ(native_text(child.environment[2].first), "SPT_HOME");
    EXPECT_EQ(fs::path(child.environment[2].second), home_.path() / "spt");
}

TEST_F(Fixture, BuildTimePathDefaultsToTheBuiltStandIn) {
    // A Windows build under wine sees its tree on drive Z:, and the support paths say so already
    // (selftest/CMakeLists.txt).
    EXPECT_EQ(intake::build_time_tool_path, selftest::standin_quill().string());
}

// Splitting does not merge spaces: two in a row give an empty argument between them, and one at
// the end gives an empty argument before the tool. Quoting is not tried here.
TEST_F(Fixture, WrapperProgramComesFirstWithItsArgumentsSplitAtEverySpace) {
    struct Row {
        const char* value;
        std::vector<std::string> expected; // program, then arguments; "TOOL" is the tool
    };
    Row const rows[] = {
        {"emulator", {"emulator", "TOOL"}},
        {"emulator --quiet", {"emulator", "--quiet", "TOOL"}},
        {"emulator  --quiet", {"emulator", "", "--quiet", "TOOL"}},
        {"emulator ", {"emulator", "", "TOOL"}},
    };
    std::string const variable = intake::runner_wrapper_variable(intake::target_triple);
    for (auto const& row : rows) {
        ScopedEnv wrapper;
        wrapper.set(variable, row.value);
        // Every row builds in the same home, so the fixture must accept directories and files that
        // an earlier round already made.
        ToolCommand const command = build_home_fixture(home_.path());
        // Program and arguments are joined into one list, so that a row can state the whole
        // command line in order.
        std::vector<std::string> seen{native_text(command.child().program)};
        for (auto const& argument : command.child().arguments) {
            seen.push_back(native_text(argument));
        }
        auto expected = row.expected;
        // The last entry of each row is the placeholder for the tool, whose real path is known
        // only at run time. The row is const, hence the copy.
        expected.back() = selftest::fake_quill().string();
        EXPECT_EQ(seen, expected) << row.value;
    }
}

// Letters become upper case and each hyphen an underscore, while digits and existing underscores
// stay: x86_64-linux-gnu gives X86_64_LINUX_GNU between the fixed prefix and suffix.
TEST(RunnerWrapper, VariableNameComesFromTheTargetTriple) {
    EXPECT_EQ(intake::runner_wrapper_variable("x86_64-linux-gnu"),
              "VERDICT_TARGET_X86_64_LINUX_GNU_RUNNER");
    EXPECT_EQ(intake::runner_wrapper_variable("x86_64-w64-mingw32"),
              "VERDICT_TARGET_X86_64_W64_MINGW32_RUNNER");
}

// A wrapper value that cannot be read as text counts as no wrapper, and does not fail the command.
TEST(RunnerWrapper, AValueThatIsNotTextLeavesTheToolItself) {
    platform::EnvText const not_text{platform::EnvText::State::NotText, {}};
    ToolCommand const command = intake::tool_command_for("/bin/quill", not_text);
    EXPECT_EQ(native_text(command.child().program), "/bin/quill");
    EXPECT_TRUE(command.child().arguments.empty());
}

TEST(LocateTool, FindsTheToolByVariableOrBesideTheSuite) {
    ScratchDir dir;
    // The platform's executable suffix is part of the name, since the lookup beside the suite has
    // to add it to "quill".
    auto const tool = dir / ("quill" + std::string(platform::executable_suffix));
    ASSERT_TRUE(platform::write_file(tool, "").ok());
    fs::create_directories(dir / "deps");
    fs::create_directories(dir / "other");

    intake::ToolSearch by_variable{"quill", tool.native(), {}, std::nullopt};
    EXPECT_EQ(intake::locate_tool(by_variable).value(), tool);

    // The suite path itself is never created: only its directory matters to the lookup.
    intake::ToolSearch beside{"quill", std::nullopt, {}, dir / "suite"};
    EXPECT_EQ(intake::locate_tool(beside).value(), tool);

    // A suite inside a directory called deps also finds a tool one level up.
    intake::ToolSearch above_deps{"quill", std::nullopt, {}, dir / "deps" / "suite"};
    EXPECT_EQ(intake::locate_tool(above_deps).value(), tool);

    // The same layout under another directory name finds nothing, which shows that the step
    // upwards is tied to deps and is not a general search of parents.
    intake::ToolSearch elsewhere{"quill", std::nullopt, {}, dir / "other" / "suite"};
    EXPECT_FALSE(intake::locate_tool(elsewhere).ok());
}

TEST(LocateTool, TellsWhichVariableIsMissing) {
    std::string const unset = "`VERDICT_TOOL_quill` is unset\nhelp: ";
    // None of the names given has the VERDICT_TOOL_ prefix, so there is nothing to suggest and the
    // message gives the general hint instead.
    intake::ToolSearch none{"quill", std::nullopt, {"PATH", "HOME"}, std::nullopt};
    EXPECT_EQ(intake::locate_tool(none).error(),
              unset + "if this is running within a unit test, move it to an integration test to "
                      "gain access to `VERDICT_TOOL_quill`");

    // Only names with the full prefix are offered, without it and in the order given: zeta stays
    // ahead of alpha, and VERDICT_TOOLS is left out because it lacks the final underscore.
    intake::ToolSearch others{"quill",
                              std::nullopt,
                              {"VERDICT_TOOL_zeta", "PATH", "VERDICT_TOOL_alpha", "VERDICT_TOOLS"},
                              std::nullopt};
    EXPECT_EQ(intake::locate_tool(others).error(),
              unset + "available binary names are \"zeta\", \"alpha\"");
}

TEST(LocateTool, AVariableNamingNoRegularFileIsNotFoundWithoutFallingBack) {
    ScratchDir dir;
    // This file lies beside the suite path used below, where a fallback would find it on platforms
    // without an executable suffix. The error therefore shows that a variable that is set decides
    // alone.
    ASSERT_TRUE(platform::write_file(dir / "quill", "").ok());
    std::string const lead = "an error was found where a successful result was required: ";
    // One target exists but is a directory, the other does not exist. Both are reported as
    // NotFound.
    for (auto const& target : {dir.path(), dir / "missing\\quill"}) {
        intake::ToolSearch search{"quill", target.native(), {}, dir / "suite"};
        auto const found = intake::locate_tool(search);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error(), lead + "NotFound: " + verdict::quoted_form(target.string()));
    }
    // Each backslash of the path is doubled in the message.
    intake::ToolSearch escaped{"quill", (dir / "a\\b").native(), {}, std::nullopt};
    EXPECT_NE(intake::locate_tool(escaped).error().find("a\\\\b\""), std::string::npos);
}

TEST(IsolatedHome, IsMadeOwnerOnlyUnderTheTemporaryDirectoryAndRemovedWithItsContents) {
    ScratchDir base;
    ScopedEnv env;
    env.set_path(selftest::temp_dir_variable(), base.path()); // TMPDIR, or TMP on Windows
    // Kept outside the block, so that the path can still be checked once the home object is gone.
    fs::path made;
    {
        auto home = intake::make_home().value();
        made = home.path();
        EXPECT_EQ(made.parent_path(), base.path());
        std::string const name = made.filename().string();
        // The 10 characters are ".tmp" and six random ones. The search below starts at index 4 to
        // skip the dot, which is not in the allowed set.
        ASSERT_EQ(name.size(), 10u);
        EXPECT_EQ(name.substr(0, 4), ".tmp");
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789",
                                         4),
                  std::string::npos);
        // POSIX mode bits only: on Windows the home takes the per-user temporary directory's
        // access list, which the file system does not show as mode bits.
        if (platform::path_separator == '/') {
            auto const perms = fs::status(made).permissions();
            EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        }
        // Nested contents make sure that the removal is recursive, as removing a directory that is
        // not empty would otherwise fail.
        fs::create_directories(made / "deep" / "er");
        ASSERT_TRUE(platform::write_file(made / "deep" / "er" / "f", "x").ok());
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(IsolatedHome, GivesUpAfter65536TakenNames) {
    ScratchDir base;
    fs::create_directories(base / ".tmpTAKEN");
    unsigned tries = 0;
    // The generator returns the same taken name each time, so every try collides and the counter
    // gives the exact limit. The error names the parent directory and not the last name tried.
    auto const made = intake::make_home_in(base.path(), [&] {
        ++tries;
        return std::string(".tmpTAKEN");
    });
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(tries, 65536u);
    EXPECT_EQ(made.error().kind, verdict::IoErrorKind::AlreadyExists);
    EXPECT_EQ(made.error().describe(), "AlreadyExists: too many temporary files exist in " +
                                           verdict::quoted_form(base.path().string()));
}

TEST(IsolatedHome, OtherCreationErrorsStopAtOnce) {
    ScratchDir base;
    unsigned tries = 0;
    // A missing parent directory is no name collision, and another name could not help, so the
    // generator is asked only once.
    auto const made = intake::make_home_in(base / "missing", [&] {
        ++tries;
        return intake::random_home_name();
    });
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(tries, 1u);
    EXPECT_EQ(made.error().kind, verdict::IoErrorKind::NotFound);
}

TEST(IsolatedHome, ConcurrentHomesDiffer) {
    ScratchDir base;
    ScopedEnv env;
    env.set_path(selftest::temp_dir_variable(), base.path()); // TMPDIR, or TMP on Windows
    std::vector<fs::path> paths(16);
    {
        std::vector<std::thread> makers;
        // Each thread fills its own slot, so no lock is needed. The homes all live until the block
        // ends: a name freed early could be reused and hide a collision.
        std::vector<std::optional<intake::IsolatedHome>> homes(paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            makers.emplace_back([&, i] {
                homes[i].emplace(intake::make_home().value());
                paths[i] = homes[i]->path();
            });
        }
        for (auto& maker : makers) {
            maker.join();
        }
        // A set drops duplicates, so its size equals the number of paths only if all 16 differ.
        EXPECT_EQ(std::set<fs::path>(paths.begin(), paths.end()).size(), paths.size());
    }
    EXPECT_TRUE(selftest::home_like_entries(base.path()).empty());
}

} // namespace

namespace {

TEST(CaseTable, RecordsAreSortedAndPointAtTheCaseNamesInTheSource) {
    auto const table = verdict::suite_cases();
    ASSERT_EQ(table.size(), 3u);
    std::string const source =
        selftest::read_file(selftest::source_root() / "tests" / "new_alarm_intake.cpp");
    std::vector<std::string> lines;
    // Splits the source into lines. At the last line find gives npos, which min turns into the
    // size. Text ending in a newline yields one more, empty line: "a\nb\n" gives "a", "b" and "".
    for (std::size_t start = 0; start <= source.size();) {
        std::size_t const end = std::min(source.find('\n', start), source.size());
        lines.push_back(source.substr(start, end - start));
        start = end + 1;
    }
    std::string const path =
        std::string("tests") + verdict::platform::path_separator + "new_alarm_intake.cpp";
    std::string previous;
    for (auto const& record : table) {
        auto const& d = record.descriptor;
        // Strictly less, so a repeated name fails as well as a misplaced one. The first name is
        // compared with the empty string and so must not be empty.
        EXPECT_LT(previous, d.name);
        previous = d.name;
        EXPECT_EQ(d.source_path, path);
        EXPECT_EQ(d.start_line, d.end_line);
        // The end column is one past the last character: a name of 19 characters starting at
        // column 6 would end at column 25.
        EXPECT_EQ(d.end_col, d.start_col + d.name.size());
        // Asserted rather than expected, because the next check uses this line number as an index.
        ASSERT_LE(d.start_line, lines.size());
        // Lines and columns count from 1 and the strings from 0, hence both subtractions.
        EXPECT_EQ(lines[d.start_line - 1].substr(d.start_col - 1, d.name.size()), d.name)
            << "line " << d.start_line;
        EXPECT_FALSE(d.ignore);
        EXPECT_FALSE(d.ignore_message.has_value());
        EXPECT_EQ(d.expected_failure.kind, verdict::ExpectedFailure::Kind::None);
        EXPECT_FALSE(d.expects_build_failure);
        EXPECT_FALSE(d.build_only);
        EXPECT_EQ(d.case_kind, verdict::CaseKind::Integration);
        EXPECT_FALSE(record.is_benchmark());
    }
    EXPECT_EQ(table[0].descriptor.start_line, 67u);
    EXPECT_EQ(table[1].descriptor.start_line, 98u);
    EXPECT_EQ(table[2].descriptor.start_line, 42u);
}

} // namespace
