// What the Windows platform layer must get right beyond what the shared tests show: the command
// line it builds for a child, environment names without case, UTF-16 text, the console, and
// threads that end cleanly. The argument table and the threads run on every system; the rest
// only where the separator is '\'.

#include "runner/platform/platform.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace platform = verdict::platform;
using selftest::ScopedEnv;

constexpr bool windows = platform::path_separator == '\\';

// Native text from code units, so that unpaired surrogates can be written down.
platform::NativeString units(std::initializer_list<unsigned> codes) {
    platform::NativeString text;
    for (unsigned const code : codes) {
        text.push_back(static_cast<platform::NativeString::value_type>(code));
    }
    return text;
}

std::atomic<int> per_thread_destroyed{0};

// An object of each thread's own, with heap memory, destroyed as the thread ends.
struct PerThread {
    std::unique_ptr<std::string> text = std::make_unique<std::string>(64, 'x');
    ~PerThread() {
        if (text) {
            ++per_thread_destroyed;
        }
    }
};
thread_local PerThread per_thread;

TEST(Threads, ThreadLocalDestructorsRunOnceEachBeforeJoinReturns) {
    // With mingw-w64's emulated thread storage a thread's storage could be freed before its
    // destructors ran on it (see windows.cpp): heap corruption within a few hundred threads.
    constexpr int threads = 1000;
    per_thread_destroyed = 0;
    std::deque<platform::Thread> running;
    for (int i = 0; i < threads; ++i) {
        auto started =
            platform::Thread::start([] { per_thread.text->push_back('y'); }, 256 << 10, "tls");
        ASSERT_TRUE(started.ok()) << started.error().describe();
        running.push_back(std::move(started).value());
        if (running.size() == 8) {
            running.front().join();
            running.pop_front();
        }
    }
    for (auto& thread : running) {
        thread.join();
    }
    EXPECT_EQ(per_thread_destroyed, threads);
}

TEST(ChildArguments, EachArrivesWholeWhateverItHolds) {
    // Each is one argument however the child's runtime splits its command line: quoting that
    // went wrong would split one, merge two, or lose a quote or a backslash.
    std::vector<std::string> const arguments = {
        "plain",
        "",
        "two  spaces",
        "tab\there",
        "line\nbreak",
        "\"",
        "\"\"",
        "say \"hi\"",
        "x\" \"y",
        "back\\slash",
        "back\\\\\"quote",
        "\\\"",
        "trailing\\",
        "trailing space \\",
        "\\\\server\\share\\",
        "C:/Program Files/Git/gsd-plan-phase 19",
        "C:\\Program Files\\quill\\",
        "--",
        "%PATH% ^& | < >",
        "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 \xF0\x9F\x98\x80",
    };
    selftest::ScratchDir scratch;
    platform::ChildCommand command;
    command.program = selftest::fake_quill().native();
    for (auto const& argument : arguments) {
        command.arguments.push_back(platform::native_from_utf8(argument));
    }
    command.environment.emplace_back(platform::native_from_utf8("FAKE_QUILL_RECORD"),
                                     (scratch / "record").native());
    auto const ran = platform::run_child(command);
    ASSERT_TRUE(ran.ok()) << ran.error().describe();
    ASSERT_EQ(ran.value().exit_code, 0u) << ran.value().err;

    std::string expected = std::to_string(arguments.size()) + "\n";
    for (auto const& argument : arguments) {
        expected += "arg:" + argument + "\n";
    }
    std::string const record = selftest::read_file(scratch / "record");
    EXPECT_EQ(record.substr(0, record.find("env:")), expected);
}

TEST(WindowsEnvironment, OverridesReplaceVariablesWhoseNamesDifferOnlyInCase) {
    if (!windows) {
        GTEST_SKIP() << "variable names differ by case on POSIX";
    }
    ScopedEnv env;
    env.set("HOME", "inherited").unset("VERDICT_SELFTEST_TWICE");
    // `cmd /c set` lists the child's whole environment; cmd is found on PATH.
    platform::ChildCommand command;
    command.program = platform::native_from_utf8("cmd");
    command.arguments = {platform::native_from_utf8("/c"), platform::native_from_utf8("set")};
    for (auto const& [name, value] : {std::pair{"home", "overridden"},
                                      {"Verdict_Selftest_Twice", "first"},
                                      {"VERDICT_SELFTEST_TWICE", "second"}}) {
        command.environment.emplace_back(platform::native_from_utf8(name),
                                         platform::native_from_utf8(value));
    }
    auto const ran = platform::run_child(command);
    ASSERT_TRUE(ran.ok()) << ran.error().describe();

    auto const lines_named = [&](std::string_view name) {
        std::vector<std::string> found;
        std::string const& out = ran.value().out;
        for (std::size_t start = 0; start < out.size();) {
            std::size_t const end = std::min(out.find_first_of("\r\n", start), out.size());
            std::string const line = out.substr(start, end - start);
            bool same = line.size() > name.size() && line[name.size()] == '=';
            for (std::size_t i = 0; same && i < name.size(); ++i) {
                same = std::toupper(static_cast<unsigned char>(line[i])) ==
                       std::toupper(static_cast<unsigned char>(name[i]));
            }
            if (same) {
                found.push_back(line);
            }
            start = end + 1;
        }
        return found;
    };
    EXPECT_EQ(lines_named("HOME"), std::vector<std::string>{"home=overridden"}) << ran.value().out;
    EXPECT_EQ(lines_named("VERDICT_SELFTEST_TWICE"),
              std::vector<std::string>{"VERDICT_SELFTEST_TWICE=second"});
}

TEST(WindowsEnvironment, EmptyValuesArePresentAndNamesSkipTheDriveEntries) {
    if (!windows) {
        GTEST_SKIP() << "Windows environment blocks only";
    }
    ScopedEnv env;
    env.set("VERDICT_SELFTEST_EMPTY", "");
    EXPECT_EQ(platform::env_native("VERDICT_SELFTEST_EMPTY"), platform::NativeString());
    EXPECT_EQ(platform::env_native("verdict_selftest_empty"), platform::NativeString());
    EXPECT_TRUE(platform::env_text("VERDICT_SELFTEST_EMPTY").is_set());
    auto const names = platform::env_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "VERDICT_SELFTEST_EMPTY"), names.end());
    for (auto const& name : names) {
        EXPECT_FALSE(name.empty() || name.front() == '=') << name;
    }
}

TEST(WindowsProgramLookup, BareNamesAreSearchedOnPathAndAMissingOneIsNotFound) {
    if (!windows) {
        GTEST_SKIP() << "POSIX lookup is the system's own";
    }
    platform::ChildCommand found;
    found.program = platform::native_from_utf8("cmd");
    found.arguments = {platform::native_from_utf8("/c"), platform::native_from_utf8("exit 7")};
    auto const ran = platform::run_child(found);
    ASSERT_TRUE(ran.ok()) << ran.error().describe();
    EXPECT_EQ(ran.value().exit_code, 7u);

    platform::ChildCommand missing;
    missing.program = platform::native_from_utf8("verdict-selftest-no-such-program");
    auto const refused = platform::run_child(missing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, verdict::IoErrorKind::NotFound) << refused.error().describe();
    EXPECT_TRUE(refused.error().os_code.has_value());
}

TEST(WindowsText, UnpairedSurrogatesAreNotTextAndBecomeReplacementCharacters) {
    if (!windows) {
        GTEST_SKIP() << "native text is bytes on POSIX";
    }
    std::string const fffd = "\xEF\xBF\xBD";
    struct Row {
        platform::NativeString native;
        bool text;
        std::string utf8;
    };
    Row const rows[] = {
        {units({'a', 0xE9, 0x20AC}), true, "a\xC3\xA9\xE2\x82\xAC"},
        {units({0xD83D, 0xDE00}), true, "\xF0\x9F\x98\x80"},
        {units({0xDBFF, 0xDFFF}), true, "\xF4\x8F\xBF\xBF"},
        {units({0xD800}), false, fffd},
        {units({'a', 0xDC00, 'b'}), false, "a" + fffd + "b"},
        {units({0xDE00, 0xD83D}), false, fffd + fffd},
        {units({0xD83D, 0xD83D, 0xDE00}), false, fffd + "\xF0\x9F\x98\x80"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(platform::native_is_text(row.native), row.text) << row.utf8;
        EXPECT_EQ(platform::utf8_from_native(row.native), row.utf8);
        if (row.text) {
            EXPECT_EQ(platform::native_from_utf8(row.utf8), row.native) << row.utf8;
        }
    }
    // Bytes that are not UTF-8 come in as replacement characters.
    EXPECT_EQ(platform::native_from_utf8("a\xFF\xE2\x82"), units({'a', 0xFFFD, 0xFFFD}));
}

TEST(WindowsCommandLine, AnUnpairedSurrogateReachesTheSuiteWhichRefusesIt) {
    if (!windows) {
        GTEST_SKIP() << "the POSIX form is in cli_test.cpp";
    }
    // Only the wide command line carries it; the suite must read that, not its `argv`.
    platform::ChildCommand command;
    command.program = selftest::intake_suite().native();
    command.arguments = {platform::native_from_utf8("--list"),
                         platform::native_from_utf8("bad") + units({0xD800, 'x'})};
    auto const ran = platform::run_child(command);
    ASSERT_TRUE(ran.ok()) << ran.error().describe();
    EXPECT_EQ(ran.value().exit_code, 101u);
    EXPECT_EQ(ran.value().out, "");
    EXPECT_NE(
        ran.value().err.find("\ncommand-line argument 2 is not valid text: \"bad\xEF\xBF\xBDx\"\n"),
        std::string::npos)
        << ran.value().err;
}

TEST(WindowsConsole, RedirectedOutputGetsNoColourTerminal) {
    if (!windows) {
        GTEST_SKIP() << "POSIX colours depend on TERM, not on where the output goes";
    }
    if (platform::is_terminal(platform::StdStream::Out)) {
        GTEST_SKIP() << "standard output is a console here; ctest gives it a pipe";
    }
    EXPECT_EQ(platform::open_colour_terminal(), nullptr);
}

} // namespace
