// The outputs a run keeps for its end: held in memory, or set aside in a scratch file and read
// back as the report shows them.
#include "runner/case/kept_output.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks that a spool keeps small outputs in memory and sets larger ones aside in a file under the
// temporary directory. Each test first points the temporary directory variable into its own
// scratch directory, then builds a spool with a bound of 100. This helper joins the pieces an
// output hands its callback into one string, so tests can compare whole texts whether the output
// is held or set aside. A null `held()` is how the tests tell that an output went to the file.
std::string read_back(const verdict::KeptOutput& kept) {
    std::string bytes;
    auto const read = kept.read_back([&](std::string_view piece) -> verdict::Result<void> {
        bytes += piece;
        return {};
    });
    EXPECT_TRUE(read) << read.error().describe();
    return bytes;
}

// Long enough to be set aside with the spool's bound below, and different from one to the next.
std::string long_text(char first) {
    std::string text(3 << 20, first);
    // Replaces the last character rather than adding one, so the size stays exactly 3 << 20, which
    // the size check in the first test relies on.
    text.back() = '\n';
    return text;
}

TEST(KeptOutput, LargeOutputsAreSetAsideInTheFormShownAndReadBackInPlace) {
    selftest::ScratchDir scratch;
    selftest::ScopedEnv env;
    env.set_path(selftest::temp_dir_variable(), scratch.path());
    {
        verdict::OutputSpool spool(100);
        std::string const invalid = "caf\xC3\xA9 \xFF end" + std::string(200, '.');
        // The lone \xFF becomes the three bytes of U+FFFD, so 211 bytes go in and 213 are expected
        // back, from `size()` as well.
        std::string const shown_invalid = "caf\xC3\xA9 \xEF\xBF\xBD end" + std::string(200, '.');

        auto const small = spool.keep("short\n");
        auto const first = spool.keep(long_text('a'));
        auto const lossy = spool.keep(std::string(invalid));
        auto const second = spool.keep(long_text('b'));

        ASSERT_NE(small.held(), nullptr);
        EXPECT_EQ(*small.held(), "short\n");
        EXPECT_EQ(read_back(small), "short\n");
        for (auto const* kept : {&first, &lossy, &second}) {
            EXPECT_EQ(kept->held(), nullptr) << "not set aside";
        }
        // Read back out of order: each knows its own place in the file.
        EXPECT_EQ(read_back(second), long_text('b'));
        EXPECT_EQ(read_back(first), long_text('a'));
        EXPECT_EQ(read_back(lossy), shown_invalid);
        EXPECT_EQ(lossy.size(), shown_invalid.size());
        EXPECT_EQ(first.size(), std::uint64_t{3} << 20);
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the scratch file was left behind";
}

TEST(KeptOutput, OutputsSetAsideByManyThreadsAtOnceEachReadBackTheirOwnBytes) {
    selftest::ScratchDir scratch;
    selftest::ScopedEnv env;
    env.set_path(selftest::temp_dir_variable(), scratch.path());
    constexpr int threads = 8;
    constexpr int each = 20;
    // Length and letter both vary, so a mixed-up offset shows: thread 2, number 3 gives 1111 times
    // 'c', then "3\n". Even the shortest, 1002 bytes, is over the bound.
    auto const text_of = [](int thread, int number) {
        return std::string(1000 + 37 * number, static_cast<char>('a' + thread)) +
               std::to_string(number) + "\n";
    };
    verdict::OutputSpool spool(100);
    // Sized before the threads start: each writer pushes only into its own inner vector, so no
    // lock is needed.
    std::vector<std::vector<std::optional<verdict::KeptOutput>>> kept(threads);
    std::vector<std::thread> writers;
    for (int thread = 0; thread < threads; ++thread) {
        writers.emplace_back([&, thread] {
            for (int number = 0; number < each; ++number) {
                kept[thread].push_back(spool.set_aside(text_of(thread, number)));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    for (int thread = 0; thread < threads; ++thread) {
        for (int number = 0; number < each; ++number) {
            auto const& one = kept[thread][number];
            ASSERT_TRUE(one.has_value()) << thread << " " << number;
            EXPECT_EQ(one->held(), nullptr);
            EXPECT_EQ(read_back(*one), text_of(thread, number)) << thread << " " << number;
        }
    }
    // Nine bytes are under the bound, so `set_aside` declines with an empty optional.
    EXPECT_FALSE(spool.set_aside("too short").has_value());
}

TEST(KeptOutput, AnOutputReadsBackWholeWhileAnotherThreadAppendsToItsFile) {
    // As when cases an early stop left running still set their output aside while the report
    // is written.
    selftest::ScratchDir scratch;
    selftest::ScopedEnv env;
    env.set_path(selftest::temp_dir_variable(), scratch.path());
    verdict::OutputSpool spool(100);
    std::string const written(256 << 10, 'a');
    auto const first = spool.set_aside(written);
    // Must come before the thread starts: a fatal assertion returns, and destroying a joinable
    // thread would terminate the process.
    ASSERT_TRUE(first.has_value());
    std::atomic<bool> done{false};
    std::thread appender([&] {
        // The cap limits the file's growth to 1,000,000 bytes should the reads be slow.
        for (int appended = 0; appended < 100 && !done; ++appended) {
            (void)spool.set_aside(std::string(10000, 'b'));
        }
    });
    for (int round = 0; round < 20; ++round) {
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 256 KiB, and
        // being non-fatal it still lets the join run.
        EXPECT_TRUE(read_back(*first) == written) << "round " << round;
    }
    done = true;
    appender.join();
}

TEST(KeptOutput, WithNoScratchFileToBeHadOutputsStayInMemoryAsWritten) {
    selftest::ScratchDir scratch;
    selftest::ScopedEnv env;
    // This directory is never created, so no file can be opened in it.
    env.set_path(selftest::temp_dir_variable(), scratch.path() / "missing");
    verdict::OutputSpool spool(100);
    std::string const invalid = "\xFF" + std::string(200, '.');
    auto const first = spool.keep(long_text('a'));
    auto const second = spool.keep(std::string(invalid));
    ASSERT_NE(first.held(), nullptr);
    ASSERT_NE(second.held(), nullptr);
    EXPECT_EQ(*first.held(), long_text('a'));
    EXPECT_EQ(*second.held(), invalid) << "held outputs keep their bytes; the report decodes them";
}

} // namespace
