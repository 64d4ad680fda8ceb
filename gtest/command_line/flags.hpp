#pragma once

// The front's command line: the --gtest_ flags, each also read from its GTEST_ environment
// setting (the flag, when given, wins), taken out of argv by InitGoogleTest.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace verdict::gtest {

enum class ColourChoice { Auto, Yes, No };

struct Flags {
    bool list_tests = false;
    std::string filter = "*";
    bool also_run_disabled = false;
    // --gtest_output=xml[:PATH]: the document's path, resolved (a directory gets the program's
    // name and ".xml"); none without the flag.
    std::optional<std::string> xml_output;
    ColourChoice colour = ColourChoice::Auto;
    bool brief = false;
    // The tests' and the run's times on the console.
    bool print_time = true;
    bool fail_fast = false;
    // How many suites run at once; none: as many as for verdict's own runs.
    std::optional<std::uint64_t> worker_threads;
    // --gtest_repeat: how many times the tests run; below 0, until the process is ended.
    std::int64_t repeat = 1;
    // --gtest_shuffle: suites, and each suite's tests, in an order drawn from the seed.
    bool shuffle = false;
    // --gtest_random_seed: 1 to 99999; 0 draws one from the clock.
    std::uint64_t random_seed = 0;
    // Accepted without effect: a failure is not stopped at in a debugger, and an exception a
    // test throws is always caught (the run's reports stay whole).
    bool break_on_failure = false;
    bool catch_exceptions = true;
    // GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX: run only the tests whose index among those
    // the filter keeps, modulo the total, is the index.
    std::optional<std::uint64_t> shard_total;
    std::optional<std::uint64_t> shard_index;
    // GTEST_SHARD_STATUS_FILE: touched before the run.
    std::optional<std::string> shard_status_file;
    // Show the help in place of a run: asked for, or a --gtest_ flag not known.
    bool help = false;
    // What a flag's value got wrong, shown instead of running; empty when every value is right.
    std::vector<std::string> errors;
};

// The flags from the build engines' settings (XML_OUTPUT_FILE, TESTBRIDGE_TEST_ONLY), then from
// the front's own settings, then from `arguments` (the program's name first), each over the one
// before; `kept`
// receives the positions of the arguments the front does not take, in their order.
Flags read_flags(const std::vector<std::string>& arguments, std::vector<std::size_t>& kept);

// The help text.
std::string help_text();

} // namespace verdict::gtest
