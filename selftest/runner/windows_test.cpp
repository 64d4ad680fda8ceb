// What the Windows platform layer must get right beyond what the shared tests show: the command
// line it builds for a child, environment names without case, UTF-16 text, the console, threads
// that end cleanly, directories of our own with read-only entries and reparse points in them,
// jobs that end a child's whole tree, and the end of the process. The argument table and the
// threads run on every system; the rest only where the separator is '\'.

#include "runner/platform/child_process.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/owned_directory.hpp"
#include "runner/platform/terminal.hpp"
#include "runner/platform/threads.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;
using selftest::ScopedEnv;

// A constant, yet the tests ask it with an ordinary `if`, so their bodies are compiled on every
// system and may use only what the platform headers offer everywhere.
constexpr bool windows = platform::path_separator == '\\';

// Native text from code units, so that unpaired surrogates can be written down.
platform::NativeString units(std::initializer_list<unsigned> codes) {
    // Each code becomes one unit, with nothing checked or combined: 0xD800 stays alone, and a pair
    // has to be written as two codes. Where a unit is a byte, codes above 0xFF would be cut, so
    // callers skip on POSIX first.
    platform::NativeString text;
    for (unsigned const code : codes) {
        text.push_back(static_cast<platform::NativeString::value_type>(code));
    }
    return text;
}

// Atomic because several threads can be ending, and counting, at the same moment.
std::atomic<int> per_thread_destroyed{0};

// An object of each thread's own, with heap memory, destroyed as the thread ends.
struct PerThread {
    // 64 characters do not fit the buffer that common string implementations keep inside the
    // object, so each thread owns two heap blocks: the string object and its characters. Storage
    // freed too early then touches real heap memory.
    std::unique_ptr<std::string> text = std::make_unique<std::string>(64, 'x');
    // Counts only if the pointer is still there. Storage that was cleared before the destructor
    // ran on it would be missing from the total instead of passing unnoticed.
    ~PerThread() {
        if (text) {
            ++per_thread_destroyed;
        }
    }
};
// A thread may get its object only at its first use, which is why the thread body below has to
// touch it: a thread that did nothing might have nothing to destroy.
thread_local PerThread per_thread;

TEST(Threads, ThreadLocalDestructorsRunOnceEachBeforeJoinReturns) {
    // With mingw-w64's emulated thread storage a thread's storage could be freed before its
    // destructors ran on it (see windows.cpp): heap corruption within a few hundred threads.
    constexpr int threads = 1000;
    // The counter outlives the test, so a repeated run in the same process would otherwise start
    // from the earlier total.
    per_thread_destroyed = 0;
    std::deque<platform::Thread> running;
    for (int i = 0; i < threads; ++i) {
        auto started =
            platform::Thread::start([] { per_thread.text->push_back('y'); }, 256 << 10, "tls");
        ASSERT_TRUE(started.ok()) << started.error().describe();
        running.push_back(std::move(started).value());
        // Keeps at most 8 threads alive, joining the oldest first, so thread starts and ends keep
        // overlapping without a thousand stacks at once. From the eighth start on, each start is
        // followed by a join, which leaves 7 for the loop after this one.
        if (running.size() == 8) {
            running.front().join();
            running.pop_front();
        }
    }
    for (auto& thread : running) {
        thread.join();
    }
    // Read only after the last join, with no further waiting: a destructor that ran after its join
    // could be missing here. The exact count also catches one that ran twice.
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
        // On Windows these all become one command line, in which backslashes are special only
        // before a quote. `trailing space \` has to travel as `"trailing space \\"`; with a single
        // backslash the closing quote would be taken as a character and the next argument would be
        // joined to this one.
        command.arguments.push_back(platform::native_from_utf8(argument));
    }
    // The tool writes what it received to this file: the number of arguments, one "arg:" line for
    // each, then lines that start with "env:".
    command.environment.emplace_back(platform::native_from_utf8("FAKE_QUILL_RECORD"),
                                     (scratch / "record").native());
    auto const ran = platform::run_child(command);
    ASSERT_TRUE(ran.ok()) << ran.error().describe();
    ASSERT_EQ(ran.value().exit_code, 0u) << ran.value().err;

    // For the 20 arguments above this starts "20\narg:plain\narg:\n". The count in front matters
    // because an argument may hold a line break itself, so the lines alone do not show where each
    // one ends.
    std::string expected = std::to_string(arguments.size()) + "\n";
    for (auto const& argument : arguments) {
        expected += "arg:" + argument + "\n";
    }
    std::string const record = selftest::read_file(scratch / "record");
    // Compares only up to the first "env:", as the environment differs from machine to machine. No
    // argument above may contain that text, or the record would be cut short.
    EXPECT_EQ(record.substr(0, record.find("env:")), expected);
}

TEST(WindowsEnvironment, OverridesReplaceVariablesWhoseNamesDifferOnlyInCase) {
    if (!windows) {
        GTEST_SKIP() << "variable names differ by case on POSIX";
    }
    ScopedEnv env;
    // One name is inherited by the child and the other is certainly not, so every line found for
    // the second one must come from the overrides below.
    env.set("HOME", "inherited").unset("VERDICT_SELFTEST_TWICE");
    // `cmd /c set` lists the child's whole environment; cmd is found on PATH.
    platform::ChildCommand command;
    command.program = platform::native_from_utf8("cmd");
    command.arguments = {platform::native_from_utf8("/c"), platform::native_from_utf8("set")};
    // "home" has to replace the inherited HOME, and of the two spellings of the second name the
    // later one has to win. Without case folding the child would get both spellings of each.
    for (auto const& [name, value] : {std::pair{"home", "overridden"},
                                      {"Verdict_Selftest_Twice", "first"},
                                      {"VERDICT_SELFTEST_TWICE", "second"}}) {
        command.environment.emplace_back(platform::native_from_utf8(name),
                                         platform::native_from_utf8(value));
    }
    auto const ran = platform::run_child(command);
    ASSERT_TRUE(ran.ok()) << ran.error().describe();

    // Returns every line of the child's output that sets `name` in any spelling, whole and
    // unchanged, so the checks below can see how many there are and which spelling was kept.
    auto const lines_named = [&](std::string_view name) {
        std::vector<std::string> found;
        std::string const& out = ran.value().out;
        for (std::size_t start = 0; start < out.size();) {
            // A last line without a line break gives npos, which the minimum turns into the end of
            // the text. After "\r\n" an empty line turns up between the two characters; it is too
            // short to match.
            std::size_t const end = std::min(out.find_first_of("\r\n", start), out.size());
            std::string const line = out.substr(start, end - start);
            // Requires the '=' right after the name, so that HOMEDRIVE=C: is not taken for HOME:
            // its character at index 4 is 'D'.
            bool same = line.size() > name.size() && line[name.size()] == '=';
            for (std::size_t i = 0; same && i < name.size(); ++i) {
                // The cast is needed because toupper is undefined for negative values, which bytes
                // above 0x7F are where char is signed.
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
    // Exactly one line may be left, spelled as the override spells it: a list that held
    // HOME=inherited as well would not be equal.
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
    // GetEnvironmentVariableW answers 0 both for an empty value and for a missing variable, and
    // only the last error tells them apart. An empty value must come back as an empty string and
    // not as unset, in either spelling of the name.
    EXPECT_EQ(platform::env_native("VERDICT_SELFTEST_EMPTY"), platform::NativeString());
    EXPECT_EQ(platform::env_native("verdict_selftest_empty"), platform::NativeString());
    EXPECT_TRUE(platform::env_text("VERDICT_SELFTEST_EMPTY").is_set());
    auto const names = platform::env_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "VERDICT_SELFTEST_EMPTY"), names.end());
    // Windows keeps each drive's current directory in entries such as "=C:=C:\work". Cut at the
    // first '=' they would give an empty name, and cut at the second one "=C:"; neither is a
    // variable that a user has set.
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
    // 7 is neither success nor the usual failure code 1, so it shows that cmd was found, was run
    // and had its own code handed back.
    found.arguments = {platform::native_from_utf8("/c"), platform::native_from_utf8("exit 7")};
    auto const ran = platform::run_child(found);
    ASSERT_TRUE(ran.ok()) << ran.error().describe();
    EXPECT_EQ(ran.value().exit_code, 7u);

    platform::ChildCommand missing;
    missing.program = platform::native_from_utf8("verdict-selftest-no-such-program");
    auto const refused = platform::run_child(missing);
    // A program that cannot be started is an error of run_child itself, not a result with some
    // exit code, so a caller can tell it from a program that ran and failed.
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
    // A pair decodes as 0x10000 plus ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = U+1F600, and DBFF DFFF the highest code point, U+10FFFF. In the last row the first
    // unit is alone, but the second must still pair with the third, so a decoder may not skip the
    // unit after a lone one.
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
        // Only well-formed text can make the way back: a replacement character no longer tells
        // which surrogate it stood for.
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
    // The suite refuses the argument before it acts on `--list`, hence the empty standard output.
    // Arguments are counted from 1 after the program name, so the bad one is number 2, and the
    // message shows the lone surrogate as U+FFFD.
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
    // The answer depends on how the test itself was started, so in a console there is no
    // redirected output to judge.
    if (platform::is_terminal(platform::StdStream::Out)) {
        GTEST_SKIP() << "standard output is a console here; ctest gives it a pipe";
    }
    EXPECT_EQ(platform::open_colour_terminal(), nullptr);
}

platform::NativeString native(std::string_view text) {
    return platform::native_from_utf8(text);
}

TEST(WindowsOwnedDirectory, RemovalGetsPastReadOnlyFilesAndDirectories) {
    if (!windows) {
        GTEST_SKIP() << "POSIX rights are in platform_test.cpp";
    }
    selftest::ScratchDir scratch;
    auto made = platform::OwnedDirectory::create(scratch.path(), native("home"));
    ASSERT_TRUE(made.ok()) << made.error().describe();
    // A reference into `made`, which therefore has to stay alive, and not be moved from, as long
    // as `home` is used.
    auto& home = made.value();
    // A name that is already taken is an error and the directory there is not adopted; otherwise
    // remove() could delete something that this object did not make.
    auto const again = platform::OwnedDirectory::create(scratch.path(), native("home"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind, verdict::IoErrorKind::AlreadyExists);

    ASSERT_TRUE(home.make_directories(fs::path("closed") / "inner").ok());
    ASSERT_TRUE(home.write_file(fs::path("closed") / "inner" / "file", "x").ok());
    ASSERT_TRUE(home.write_file("read-only", "x").ok());
    // Read-only as the C runtime makes them: the file attribute (wine: the write bits; it keeps
    // no such attribute on a directory).
    for (auto const& entry : {home.path() / "read-only", home.path() / "closed" / "inner" / "file",
                              home.path() / "closed" / "inner", home.path() / "closed"}) {
        // With no write bit left the library sets the read-only attribute, and Windows refuses to
        // delete a file that has it. The entries are listed innermost first, so nothing has to be
        // reached through a parent that is closed already.
        fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_exec);
    }
    // Makes sure the attribute really took hold; on a file that is still writable the removal
    // below would prove nothing.
    ASSERT_EQ(fs::status(home.path() / "read-only").permissions() & fs::perms::owner_write,
              fs::perms::none);
    // remove() gives no result to check here, so its success is judged by the directory being
    // gone.
    home.remove();
    EXPECT_FALSE(fs::exists(scratch / "home"));
}

TEST(WindowsOwnedDirectory, TakesOnlyPlainNamesInsideIt) {
    if (!windows) {
        GTEST_SKIP() << "the POSIX form is in platform_test.cpp";
    }
    selftest::ScratchDir scratch;
    auto made = platform::OwnedDirectory::create(scratch.path(), native("home"));
    ASSERT_TRUE(made.ok()) << made.error().describe();
    auto& home = made.value();
    EXPECT_TRUE(home.make_directories(fs::path("a") / "b").ok());
    // A "." in the middle is accepted and dropped: a/./b/f lands in a/b/f, as the next line reads
    // it back.
    EXPECT_TRUE(home.write_file(fs::path("a") / "." / "b" / "f", "x").ok());
    EXPECT_EQ(selftest::read_file(home.path() / "a" / "b" / "f"), "x");
    // Names that lead out, or that the system's path functions would read as something else: an
    // alternate stream of "a", and "b." which they would read as "b".
    for (auto const& refused : {fs::path("..") / "escaped", scratch / "absolute",
                                fs::path("\\rooted"), fs::path("a:stream"), fs::path("a") / "b."}) {
        // The paths have to be checked before they are joined: joining an absolute path with the
        // filesystem library drops the left side, so `home / absolute` would be the outside path
        // itself.
        auto const written = home.write_file(refused, "x");
        ASSERT_FALSE(written.ok()) << refused;
        EXPECT_EQ(written.error().kind, verdict::IoErrorKind::InvalidInput) << refused;
        EXPECT_FALSE(home.make_directories(refused).ok()) << refused;
    }
    // An error alone is not enough, the refused call must also have made nothing. These two names
    // would show up in the scratch directory, beside home.
    EXPECT_FALSE(fs::exists(scratch / "escaped"));
    EXPECT_FALSE(fs::exists(scratch / "absolute"));
    home.remove();
    EXPECT_FALSE(fs::exists(scratch / "home"));
}

// Makes a link of the kind `mklink` takes ("/J" a junction, "/D" a directory symbolic link, ""
// a file one) to `target`, which holds or is a file "kept"; false when none was made (a symbolic
// link needs a right that not every account has; wine reports success and makes nothing).
bool make_link(std::string_view kind, const fs::path& link, const fs::path& target) {
    // mklink is built into cmd and is no program of its own, so it has to be run through `cmd /c`.
    platform::ChildCommand command;
    command.program = native("cmd");
    command.arguments = {native("/c"), native("mklink")};
    // An empty kind must add no argument at all; pushing it would hand mklink an empty one in
    // place of the link's name.
    if (!kind.empty()) {
        command.arguments.push_back(native(kind));
    }
    // mklink takes the new link first and the target second, the other way round from `ln -s`.
    command.arguments.push_back(link.native());
    command.arguments.push_back(target.native());
    auto const ran = platform::run_child(command);
    std::error_code ignored;
    // Looks through the link for something known to be in the target, which also shows that the
    // link leads there. The error code form of exists() turns a path that cannot be examined into
    // false instead of an exception.
    fs::path const kept = kind.empty() ? link : link / "kept";
    return ran.ok() && ran.value().exit_code == 0 && fs::exists(kept, ignored);
}

TEST(WindowsOwnedDirectory, LinksInsideAreNeverFollowedAndRemovalRemovesOnlyThem) {
    if (!windows) {
        GTEST_SKIP() << "POSIX links are in platform_test.cpp";
    }
    selftest::ScratchDir scratch;
    // Stands beside home and not in it, so any change to it means that a link was followed.
    fs::create_directories(scratch / "outside");
    ASSERT_TRUE(platform::write_file(scratch / "outside" / "kept", "kept").ok());
    auto made = platform::OwnedDirectory::create(scratch.path(), native("home"));
    ASSERT_TRUE(made.ok()) << made.error().describe();
    auto& home = made.value();

    struct Link {
        const char* kind;
        const char* name;
        fs::path target;
    };
    Link const links[] = {{"/J", "junction", scratch / "outside"},
                          {"/D", "dir-link", scratch / "outside"},
                          {"", "file-link", scratch / "outside" / "kept"}};
    // Only the links that were really made are tested, so an account without the right to make
    // symbolic links still tests the junction.
    std::vector<std::string> made_links;
    for (auto const& link : links) {
        if (make_link(link.kind, home.path() / link.name, link.target)) {
            made_links.push_back(link.name);
        }
    }
    if (made_links.empty()) {
        // GTEST_SKIP returns from the test at once, so the directory is removed before it.
        home.remove();
        GTEST_SKIP() << "the system made no junction and no symbolic link here";
    }
    for (auto const& name : made_links) {
        // The file link is itself the way to the outside file, while the other two lead to its
        // directory and need the name added. Either path, if followed, would overwrite
        // outside/kept.
        fs::path const through = name == "file-link" ? fs::path(name) : fs::path(name) / "kept";
        EXPECT_FALSE(home.write_file(through, "overwritten").ok()) << name;
        EXPECT_FALSE(home.make_directories(fs::path(name) / "new").ok()) << name;
    }
    // Where home/junction/new would have ended up had the junction been followed.
    EXPECT_FALSE(fs::exists(scratch / "outside" / "new"));
    EXPECT_EQ(selftest::read_file(scratch / "outside" / "kept"), "kept");

    // The removal has to delete the links as entries. One that went into them as if they were
    // ordinary directories would empty `outside`, which the last check would show.
    home.remove();
    EXPECT_FALSE(fs::exists(scratch / "home"));
    EXPECT_EQ(selftest::read_file(scratch / "outside" / "kept"), "kept");
}

TEST(WindowsJobs, ATimeLimitOrTheExitEndsTheChildAndTheCopyItStartedInTheBackground) {
    if (!windows) {
        GTEST_SKIP() << "process groups are in tool_faults_test.cpp";
    }
    // One that never exits, ended at the limit; and one that exits at once but whose copy holds
    // the output pipes, ended with it.
    for (auto const* tool_sleep_ms : {"60000", ""}) {
        selftest::ScratchDir scratch;
        platform::ChildCommand command;
        command.program = selftest::fake_quill().native();
        for (auto const& [name, value] :
             {std::pair<std::string, std::string>{"FAKE_QUILL_READ_STDIN", "0"},
              {"FAKE_QUILL_SLEEP_MS", tool_sleep_ms},
              {"FAKE_QUILL_CHILD_SLEEP_MS", "60000"},
              {"FAKE_QUILL_STDOUT", "before the limit"}}) {
            // With "60000" the tool outlasts the limit of 1500 ms; with "" it exits at once, while
            // its copy would sleep for a minute with the pipes open. Waiting for the pipes to
            // close would then take just as long.
            command.environment.emplace_back(native(name), native(value));
        }
        command.environment.emplace_back(native("FAKE_QUILL_PIDS"), (scratch / "pids").native());
        command.time_limit = std::chrono::milliseconds(1500);
        auto const started = std::chrono::steady_clock::now();
        auto const ran = platform::run_child(command);
        auto const took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(ran.ok()) << ran.error().describe();
        // Only the tool that had to be stopped counts as timed out. In the second round the tool
        // ended by itself, so ending its copy must not be reported as a time limit.
        EXPECT_EQ(ran.value().timed_out, *tool_sleep_ms != '\0') << tool_sleep_ms;
        // 8 seconds leave a slow machine room above the 1.5 second limit, yet stay far below the
        // 60 seconds of the sleepers, so a run that waited for one of them fails.
        EXPECT_LT(took, std::chrono::seconds(8)) << tool_sleep_ms;
        if (*tool_sleep_ms == '\0') {
            // What the tool wrote before it exited must survive the ending of its copy.
            EXPECT_EQ(ran.value().out, "before the limit");
        }
        auto const pids = selftest::tool_pids(scratch / "pids");
        // One entry for the tool and one for its copy. With fewer, the check below could succeed
        // without having looked at both.
        ASSERT_EQ(pids.size(), 2u) << ran.value().err;
        EXPECT_TRUE(selftest::all_gone(pids))
            << tool_sleep_ms << ": the tool or its copy still runs";
    }
}

TEST(WindowsProcessEnd, ACrashIsReportedEndsEveryToolTreeAndEndsWithTheCrashesCode) {
    if (!windows) {
        GTEST_SKIP() << "the POSIX form, by signals, is in hazards_test.cpp";
    }
    struct Row {
        const char* crashing;
        std::uint32_t status;
        const char* note;
    };
    // Each row pairs a way to crash with the exit code that the process must end with and the text
    // the case's captured output must begin with.
    Row const rows[] = {
        {"crashes_by_invalid_access", 0xC0000005u,
         "before the crash\nnote: the case crashed the process: EXCEPTION_ACCESS_VIOLATION "
         "(invalid memory access)"},
        // As abort() ends a process.
        {"terminates", 3u,
         "before terminate\nnote: the case crashed the process: terminate called"},
    };
    for (auto const& row : rows) {
        selftest::ScratchDir scratch;
        fs::create_directories(scratch / "tmp");
        auto const pids = (scratch / "pids").string();
        // Two threads let the crashing case run while the other one still holds its tool tree. The
        // tools would sleep for a minute, so they are not gone by themselves when the run ends.
        auto const ran = selftest::run_program(
            selftest::hazards_suite(),
            {"--test-threads", "2", "--exact", "holds_a_tool_tree", row.crashing},
            {{"TMP", (scratch / "tmp").string()},
             {"TEMP", (scratch / "tmp").string()},
             {"VERDICT_TOOL_quill", selftest::fake_quill().string()},
             {"FAKE_QUILL_SLEEP_MS", "60000"},
             {"FAKE_QUILL_CHILD_SLEEP_MS", "60000"},
             {"FAKE_QUILL_PIDS", pids},
             {"HAZARD_PIDS", pids}});
        // The crash's own code and not 101, with which a run that merely has failed cases ends.
        EXPECT_EQ(ran.exit_code, row.status) << row.crashing << ": " << ran.err;
        // Although the process dies, the report must still name the crashing case as failed and
        // show what it had printed, with the note on the crash directly after it.
        EXPECT_NE(ran.out.find(std::string("test ") + row.crashing + " ... FAILED\n"),
                  std::string::npos)
            << ran.out;
        EXPECT_NE(ran.out.find(std::string("---- ") + row.crashing + " stdout ----\n" + row.note),
                  std::string::npos)
            << ran.out;
        EXPECT_NE(ran.err.find("error: the process crashed: "), std::string::npos) << ran.err;
        auto const tool_pids = selftest::tool_pids(scratch / "pids");
        // Without both process numbers there would be no tree whose end could be checked.
        ASSERT_EQ(tool_pids.size(), 2u) << "the tool never ran its child";
        EXPECT_TRUE(selftest::all_gone(tool_pids))
            << row.crashing << ": a tool process outlived the run";
        // TMP and TEMP point to a directory of this row alone, so anything left in it comes from
        // this run.
        EXPECT_TRUE(fs::is_empty(scratch / "tmp")) << row.crashing << ": a home outlived the run";
    }
}

TEST(WindowsTemporaryDirectory, OneTheSystemCannotReadFailsEachCaseNamingTheSetting) {
    if (!windows) {
        GTEST_SKIP() << "the system's temporary directory from TMP";
    }
    // Past the system's 260 characters its answer is empty, which as a path is the working
    // directory: no home may be made there.
    selftest::ScratchDir scratch;
    // The name alone has 300 characters, so the path is past the limit however short the scratch
    // directory's own path is. Nothing is created at it.
    std::string const too_long = (scratch.path() / std::string(300, 'd')).string();
    auto const ran =
        selftest::run_program(selftest::intake_suite(), {},
                              {{"TMP", too_long},
                               {"TEMP", too_long},
                               {"VERDICT_TOOL_quill", selftest::standin_quill().string()}});
    EXPECT_EQ(ran.exit_code, 101u) << ran.out << ran.err;
    // All three cases fail, each with its own message, and the run still goes on to its summary
    // instead of stopping at the first.
    EXPECT_NE(ran.out.find("0 passed; 3 failed"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("InvalidInput: the temporary directory that TMP names cannot be used: "
                           "it is " +
                           std::to_string(too_long.size()) +
                           " characters long, and the system takes at most 260\n"),
              std::string::npos)
        << ran.out;
    EXPECT_TRUE(selftest::home_like_entries(fs::current_path()).empty());
}

TEST(WindowsStandIn, AcceptsAMessageFileWhosePathIsNotAscii) {
    if (!windows) {
        GTEST_SKIP() << "POSIX paths are bytes, which argv carries whole";
    }
    // Characters outside the ANSI code page reach the stand-in only through the wide command line.
    selftest::ScratchDir scratch;
    // The name mixes an accented letter, two CJK characters and spaces, so it needs both the wide
    // form and correct quoting to arrive as one argument.
    fs::path const tmp = scratch.path() / native("tmp \xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC x");
    fs::create_directories(tmp);
    // The settings are passed as UTF-8. On Windows path::string() would convert to the ANSI code
    // page, where these characters may have no form.
    std::string const tmp_text = platform::utf8_from_native(tmp.native());
    auto const ran =
        selftest::run_program(selftest::intake_suite(), {},
                              {{"TMP", tmp_text},
                               {"TEMP", tmp_text},
                               {"VERDICT_TOOL_quill", selftest::standin_quill().string()}});
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("3 passed; 0 failed"), std::string::npos) << ran.out;
    // The homes must also be removed again from under such a path.
    EXPECT_TRUE(fs::is_empty(tmp));
}

} // namespace
