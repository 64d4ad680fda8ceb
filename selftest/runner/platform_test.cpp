/*
 * Checks the layer that touches the system: starting child processes, reading the environment,
 * writing files, keeping the ends of a long stream and owning a temporary directory. The process
 * tests build a command, mostly for a fake tool steered through environment variables, run it and
 * compare its outputs, its exit code or the record it writes. The result of a run holds a value or
 * an error, so ok() comes before either is read. Tests about permissions and links are skipped
 * where the path separator is not a slash.
 */
#include "runner/platform/child_process.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/kept_stream.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/owned_directory.hpp"
#include "runner/platform/system.hpp"

#include "runner/util/text.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace platform = verdict::platform;
using selftest::ScopedEnv;

// Runs the fake tool with the given settings in its environment.
platform::ChildCommand fake(std::vector<std::pair<std::string, std::string>> settings) {
    // Nothing is started yet: the caller may still add arguments and input before it passes the
    // command to run_child. Settings keep their order, and a repeated name stays in twice.
    platform::ChildCommand command;
    command.program = selftest::fake_quill().native();
    for (auto& [name, value] : settings) {
        command.environment.emplace_back(platform::native_from_utf8(name),
                                         platform::native_from_utf8(value));
    }
    return command;
}

TEST(RunChild, KeepsTheStreamsApartAndGivesTheExitCode) {
    // The escapes travel as plain characters and the fake turns them into bytes, because an
    // environment value cannot hold a zero byte.
    auto const ran = platform::run_child(fake({{"FAKE_QUILL_STDOUT", "to out\\n"},
                                               {"FAKE_QUILL_STDERR", "to err\\x00\\xff"},
                                               {"FAKE_QUILL_EXIT", "3"}}));
    ASSERT_TRUE(ran.ok()) << ran.error().describe();
    EXPECT_EQ(ran.value().exit_code, 3u);
    EXPECT_EQ(ran.value().out, "to out\n");
    // The length is given because a plain literal would end at the zero byte: six characters, the
    // zero and 0xFF make 8.
    EXPECT_EQ(ran.value().err, std::string("to err\0\xff", 8));
}

TEST(RunChild, PassesArgumentsWholeAndOverridesOnTopOfTheEnvironment) {
    selftest::ScratchDir scratch;
    ScopedEnv env;
    env.set("HOME", "/inherited").set("SPT_HOME", "/inherited-spt").unset("USERPROFILE");
    // SPT_HOME has three values by now: the inherited one and two in the command. The last entry
    // wins, so the child sees /second, while HOME, not named in the command, passes through
    // unchanged.
    auto command = fake({{"FAKE_QUILL_RECORD", (scratch / "record").string()},
                         {"SPT_HOME", "/first"},
                         {"SPT_HOME", "/second"}});
    for (std::string_view const argument : {"two  spaces", "", "\"quoted\" \\ back", "-- x"}) {
        command.arguments.push_back(platform::native_from_utf8(argument));
    }
    command.input = "12345";
    auto const ran = platform::run_child(command);
    ASSERT_TRUE(ran.ok()) << ran.error().describe();
    // The record gives the number of arguments, the arguments, the variables and the number of
    // input bytes, 5 for 12345. A name without an equals sign stands for a variable that is not
    // set.
    EXPECT_EQ(selftest::read_file(scratch / "record"), "4\n"
                                                       "arg:two  spaces\n"
                                                       "arg:\n"
                                                       "arg:\"quoted\" \\ back\n"
                                                       "arg:-- x\n"
                                                       "env:HOME=/inherited\n"
                                                       "env:USERPROFILE\n"
                                                       "env:SPT_HOME=/second\n"
                                                       "stdin:5\n");
}

TEST(RunChild, WithoutInputTheChildSeesItsInputEndAtOnce) {
    // The fake reads its input to the end before it exits: had the input stayed open, this
    // would never return.
    auto const ran = platform::run_child(fake({{"FAKE_QUILL_STDERR", "done"}}));
    ASSERT_TRUE(ran.ok()) << ran.error().describe();
    EXPECT_EQ(ran.value().err, "done");
}

TEST(RunChild, ChildThatNeverReadsItsLargeInputStillCompletes) {
    auto command = fake({{"FAKE_QUILL_READ_STDIN", "0"}, {"FAKE_QUILL_STDERR", "ignored input"}});
    // 16 MiB is far more than a pipe holds, so the parent is still writing when the child exits.
    // The broken write must neither hang nor end the runner nor turn the run into a failure.
    command.input = std::string(16u << 20, 'i');
    auto const ran = platform::run_child(command);
    ASSERT_TRUE(ran.ok());
    EXPECT_EQ(ran.value().exit_code, 0u);
    EXPECT_EQ(ran.value().err, "ignored input");
}

TEST(RunChild, DrainsLargeOutputsOnBothStreamsAtOnce) {
    constexpr std::size_t size = 16u << 20;
    // Both streams get this many bytes while the same amount goes in. Finishing one stream before
    // turning to another could leave parent and child waiting for each other on full pipes, so all
    // three have to move together.
    auto command = fake({{"FAKE_QUILL_BULK_BYTES", std::to_string(size)}});
    command.input = std::string(size, 'i');
    auto const ran = platform::run_child(command);
    ASSERT_TRUE(ran.ok());
    ASSERT_EQ(ran.value().out.size(), size);
    ASSERT_EQ(ran.value().err.size(), size);
    EXPECT_EQ(ran.value().out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(ran.value().err.find_first_not_of('e'), std::string::npos);
}

TEST(RunChild, StartFailureIsReportedWithTheSystemsDescription) {
    selftest::ScratchDir scratch;
    platform::ChildCommand command;
    command.program = (scratch / "no-such-tool").native();
    auto const missing = platform::run_child(command);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, verdict::IoErrorKind::NotFound);
    EXPECT_TRUE(missing.error().os_code.has_value());

    // The file exists but is no program, which must be told apart from a missing one: the kind is
    // PermissionDenied here and NotFound above.
    ASSERT_TRUE(platform::write_file(scratch / "not-a-program", "text").ok());
    command.program = (scratch / "not-a-program").native();
    auto const refused = platform::run_child(command);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, verdict::IoErrorKind::PermissionDenied)
        << refused.error().describe();
}

TEST(RunChild, ConcurrentChildrenKeepTheirOwnPipes) {
    // Each child must see only its own pipes; one holding another's open would hang both.
    std::vector<std::thread> runners;
    // Sized before the threads start and not resized, so each thread writes its own element
    // without a lock. The joins below end the writes before the results are read.
    std::vector<std::string> outputs(8);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        runners.emplace_back([&, i] {
            auto command = fake({{"FAKE_QUILL_STDOUT", "child " + std::to_string(i)},
                                 {"FAKE_QUILL_SLEEP_MS", "50"}});
            command.input = "x";
            auto ran = platform::run_child(command);
            outputs[i] = ran.ok() ? ran.value().out : ran.error().describe();
        });
    }
    for (auto& runner : runners) {
        runner.join();
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], "child " + std::to_string(i));
    }
}

TEST(Environment, SettingsThatAreNotTextCountAsNotSet) {
    ScopedEnv env;
    env.set("VERDICT_SELFTEST_TEXT", "fine").unset("VERDICT_SELFTEST_ABSENT");
    env.unset("VERDICT_SELFTEST_BYTES");
    // What is not text differs: bytes on POSIX, an unpaired surrogate on Windows.
    platform::set_env_var("VERDICT_SELFTEST_BYTES", selftest::not_text_value());
    EXPECT_EQ(platform::env_text("VERDICT_SELFTEST_TEXT").value, "fine");
    EXPECT_TRUE(platform::env_text("VERDICT_SELFTEST_TEXT").is_set());
    EXPECT_EQ(platform::env_text("VERDICT_SELFTEST_ABSENT").state,
              platform::EnvText::State::Absent);
    EXPECT_EQ(platform::env_text("VERDICT_SELFTEST_BYTES").state,
              platform::EnvText::State::NotText);
    EXPECT_TRUE(platform::env_native("VERDICT_SELFTEST_BYTES").has_value());
}

TEST(FileSystem, TemporaryDirectoryIsAlwaysAbsolute) {
    ScopedEnv env;
    env.set(selftest::temp_dir_variable(), "relative/tmp"); // TMPDIR, or TMP on Windows
    auto const base = platform::temp_directory().value();
    EXPECT_TRUE(base.is_absolute());
    // A relative setting is resolved against the current directory; left as it is, it would name
    // another place once the working directory changed.
    EXPECT_EQ(base, std::filesystem::current_path() / "relative/tmp");
}

TEST(FileSystem, WritesTruncateAndErrorsCarryTheirKind) {
    selftest::ScratchDir scratch;
    ASSERT_TRUE(platform::write_file(scratch / "f", "longer text").ok());
    // The second text is shorter on purpose: without truncation the file would read "shortr text".
    ASSERT_TRUE(platform::write_file(scratch / "f", "short").ok());
    EXPECT_EQ(selftest::read_file(scratch / "f"), "short");

    auto const failed = platform::write_file(scratch / "missing" / "f", "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, verdict::IoErrorKind::NotFound);
    EXPECT_EQ(failed.error().describe().rfind("NotFound: ", 0), 0u) << failed.error().describe();

    ASSERT_TRUE(platform::create_directory(scratch / "d", true).ok());
    auto const again = platform::create_directory(scratch / "d", true);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind, verdict::IoErrorKind::AlreadyExists);
    // The repeated call must succeed: unlike with create_directory, an existing directory is no
    // error here, and missing parents are made on the way.
    EXPECT_TRUE(platform::ensure_directories(scratch / "d" / "e" / "f").ok());
    EXPECT_TRUE(platform::ensure_directories(scratch / "d" / "e" / "f").ok());
}

TEST(FileSystem, CurrentExecutableIsThisTest) {
    auto const self = platform::current_executable();
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->stem(), "runner_selftest");
}

} // namespace

namespace {

TEST(KeptStream, KeepsTheEndsOfALongStreamAndFindsTextsAnywhere) {
    // Against the plain rule: the first floor(limit / 2) bytes and the last
    // limit - floor(limit / 2), when the stream is longer than the limit.
    std::vector<std::string> const nothing;
    // The limits cover the edges: 0 keeps nothing, 1 has no head and a tail of one byte, 10 equals
    // the length of the second stream, which therefore stays whole, and 64 is longer than all of
    // them.
    for (std::uint64_t limit : {0u, 1u, 7u, 10u, 11u, 64u}) {
        for (auto const& pieces : std::vector<std::vector<std::string>>{
                 {"abc", "defg"},
                 {"abcdefghij"},
                 {"abc", "defghij", "klm"},
                 {"abcdefghijklmnopqrstuvwxyz"},
                 {"abcdefghijk", "l", "m", "no", "pqrstuvwxyz0123456789"},
                 {"0123456789", "abcdefghij", "", "KLMNOPQRST"}}) {
            std::string whole;
            platform::KeptStream stream(limit, nothing);
            for (auto const& piece : pieces) {
                stream.append(piece);
                whole += piece;
            }
            std::string expected = whole;
            platform::LeftOut left_out;
            if (whole.size() > limit) {
                // With limit 7 and abcdefghij the head is 3 and the tail 4 bytes: abcghij is kept,
                // and 3 bytes are left out at position 3. An odd limit gives its extra byte to the
                // tail.
                std::size_t const head = limit / 2;
                expected = whole.substr(0, head) + whole.substr(whole.size() - (limit - head));
                left_out = {head, whole.size() - limit};
            }
            EXPECT_EQ(stream.total(), whole.size());
            EXPECT_EQ(stream.left_out().at, left_out.at) << limit << " " << whole;
            EXPECT_EQ(stream.left_out().count, left_out.count) << limit << " " << whole;
            EXPECT_EQ(stream.take(), expected) << limit << " " << whole;
        }
    }

    // Texts are found wherever they are, across pieces and in the part not kept.
    std::vector<std::string> const watched = {"MARK", "gone", "xyz", ""};
    // With limit 4 just the two dots at each end are kept, so MARK and xyz lie in the part left
    // out. Both are also split, MARK over three pieces and xyz over two.
    platform::KeptStream stream(4, watched);
    for (auto const* piece : {"..MA", "R", "K..", "xy", "z", "........"}) {
        stream.append(piece);
    }
    EXPECT_EQ(stream.found(), (std::vector<bool>{true, false, true, true}));
    stream.discard();
    EXPECT_EQ(stream.take(), "");
    // Discarding forgets the finds as well as the bytes, even for the empty text, which counted as
    // found before.
    EXPECT_EQ(stream.found(), (std::vector<bool>{false, false, false, false}));
}

bool posix() {
    return platform::path_separator == '/';
}

TEST(OwnedDirectory, IsMadeForItsOwnerAndRefusesASharedBaseWithoutTheStickyBit) {
    if (!posix()) {
        GTEST_SKIP() << "POSIX mode bits";
    }
    selftest::ScratchDir scratch;
    auto const shared = scratch / "shared";
    std::filesystem::create_directories(shared);
    // Set in a separate step because the mode given at creation is cut down by the umask.
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    auto const refused =
        platform::OwnedDirectory::create(shared, platform::native_from_utf8("home"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().describe(), "PermissionDenied: the temporary directory " +
                                              verdict::quoted_form(shared.string()) +
                                              " is writable by other users and has no sticky bit");
    EXPECT_FALSE(std::filesystem::exists(shared / "home"));

    // In a directory with the sticky bit, ordinary users cannot rename or delete an entry that
    // belongs to someone else, so a shared base becomes acceptable.
    std::filesystem::permissions(shared,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    auto made = platform::OwnedDirectory::create(shared, platform::native_from_utf8("home"));
    ASSERT_TRUE(made.ok()) << made.error().describe();
    EXPECT_EQ(std::filesystem::status(shared / "home").permissions(),
              std::filesystem::perms::owner_all);
    // An existing directory is refused and not taken over, as it may have been put there by
    // someone else with other contents or permissions.
    auto const again = platform::OwnedDirectory::create(shared, platform::native_from_utf8("home"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind, verdict::IoErrorKind::AlreadyExists);
    made.value().remove();
    EXPECT_FALSE(std::filesystem::exists(shared / "home"));
}

TEST(OwnedDirectory, WritesOnlyInsideAndFollowsNoLink) {
    if (!posix()) {
        GTEST_SKIP() << "POSIX symbolic links (the Windows tests cover reparse points)";
    }
    namespace fs = std::filesystem;
    selftest::ScratchDir scratch;
    fs::create_directories(scratch / "outside");
    ASSERT_TRUE(platform::write_file(scratch / "outside" / "file", "kept").ok());
    auto made =
        platform::OwnedDirectory::create(scratch.path(), platform::native_from_utf8("home"));
    ASSERT_TRUE(made.ok());
    auto& home = made.value();
    fs::create_directory_symlink(scratch / "outside", home.path() / "dir-link");
    fs::create_symlink(scratch / "outside" / "file", home.path() / "file-link");

    EXPECT_TRUE(home.make_directories(fs::path("a") / "b").ok());
    EXPECT_TRUE(home.write_file(fs::path("a") / "b" / "f", "x").ok());
    EXPECT_EQ(selftest::read_file(home.path() / "a" / "b" / "f"), "x");
    for (auto const& refused : {fs::path("dir-link") / "f", fs::path("file-link"),
                                fs::path("..") / "escaped", scratch / "absolute"}) {
        EXPECT_FALSE(home.write_file(refused, "x").ok()) << refused;
    }
    EXPECT_FALSE(home.make_directories(fs::path("dir-link") / "new").ok());
    EXPECT_FALSE(fs::exists(scratch / "outside" / "new"));
    EXPECT_FALSE(fs::exists(scratch / "escaped"));
    EXPECT_EQ(selftest::read_file(scratch / "outside" / "file"), "kept");

    // Removal opens up what it must and removes the links themselves, not what they name.
    fs::create_directories(home.path() / "closed" / "inner");
    ASSERT_TRUE(platform::write_file(home.path() / "closed" / "inner" / "f", "x").ok());
    // The inner directory is closed first, because after the outer one has lost its permissions
    // the inner can no longer be reached.
    fs::permissions(home.path() / "closed" / "inner", fs::perms::none);
    fs::permissions(home.path() / "closed", fs::perms::none);
    // The two links are still in place, so a removal that walked through dir-link would delete the
    // outside file checked below.
    home.remove();
    EXPECT_FALSE(fs::exists(scratch / "home"));
    EXPECT_EQ(selftest::read_file(scratch / "outside" / "file"), "kept");
}

} // namespace
