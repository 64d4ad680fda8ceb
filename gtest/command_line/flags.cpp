/*
 * Builds one Flags value out of the environment and the command line. read_flags starts from the
 * defaults and lets each later source overwrite the fields it names, so priority is only a matter
 * of call order. GTEST_ settings and --gtest_ arguments share one path, apply, which works on the
 * bare flag name and uses `where` only to word errors. A bad value adds a line to Flags::errors,
 * leaves its field as it was, and reading goes on, so several mistakes can be shown together.
 * Sharding alone goes through read_shards, which reads nothing but the environment.
 */
#include "gtest/command_line/flags.hpp"

#include "runner/platform/environment.hpp"

#include <charconv>
#include <filesystem>

namespace verdict::gtest {

namespace {

constexpr std::string_view prefix = "--gtest_";

// A boolean's value: false when it begins with 0, f or F, as GoogleTest reads it.
bool truth_of(std::string_view value) {
    // An empty value counts as true, which is how a bare --gtest_shuffle switches its flag on; the
    // test must come first, since value[0] needs a character. Only that first character counts:
    // "false" and "0" are false, while "no" and "off" are true.
    return value.empty() || (value[0] != '0' && value[0] != 'f' && value[0] != 'F');
}

// Unlike truth_of, this compares the whole word, whatever its case: "FALSE" gives No, but "fa"
// gives nothing. An empty text gives nothing too, so --gtest_color without a value ends as an
// error in apply.
std::optional<ColourChoice> colour_of(std::string_view value) {
    auto const lower = [&] {
        std::string text(value);
        for (auto& c : text) {
            // Only A to Z change, by plain arithmetic, so the result does not depend on the
            // locale.
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return text;
    }();
    if (lower == "auto") {
        return ColourChoice::Auto;
    }
    if (lower == "yes" || lower == "true" || lower == "t" || lower == "1") {
        return ColourChoice::Yes;
    }
    if (lower == "no" || lower == "false" || lower == "f" || lower == "0") {
        return ColourChoice::No;
    }
    return std::nullopt;
}

// Takes the text only when all of it is a decimal number that fits 64 bits. std::from_chars skips
// no spaces and accepts no plus sign, nor a minus for an unsigned type, so "", " 5", "+5" and "-5"
// all give nothing.
std::optional<std::uint64_t> number_of(std::string_view text) {
    std::uint64_t number = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops without error at the first character that is no digit; comparing `end` is
    // what refuses "12x".
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

std::string program_stem(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return "test_detail";
    }
    // Drops the directories and the last extension: "out/my_test.exe" gives "my_test". apply uses
    // it to name the report when --gtest_output gives a directory.
    return std::filesystem::path(arguments.front()).stem().string();
}

// One flag's value, from the command line or the environment; `where` names it for errors.
void apply(Flags& flags, std::string_view name, std::optional<std::string_view> value,
           const std::string& where, const std::string& program) {
    // A missing value and an empty one are the same here: both reach truth_of as "" and mean on.
    auto const flag = [&] {
        return truth_of(value.value_or(""));
    };
    if (name == "list_tests") {
        flags.list_tests = flag();
    } else if (name == "filter") {
        // Without a value the filter becomes empty, which Filter reads as "*", every test.
        flags.filter = std::string(value.value_or(""));
    } else if (name == "also_run_disabled_tests") {
        flags.also_run_disabled = flag();
    } else if (name == "brief") {
        flags.brief = flag();
    } else if (name == "fail_fast") {
        flags.fail_fast = flag();
    } else if (name == "print_time") {
        flags.print_time = flag();
    } else if (name == "death_test_style") {
        // Accepted for the command lines written for GoogleTest: a death test's child is the
        // suite started again whichever style is asked.
    } else if (name == "shuffle") {
        flags.shuffle = flag();
    } else if (name == "repeat") {
        std::string_view const text = value.value_or("");
        std::int64_t count = 0;
        // The count is signed, so "-1" parses and is kept as the request to repeat for ever; 0 is
        // accepted as well.
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            flags.errors.push_back(where + " is \"" + std::string(text) +
                                   "\": it takes a whole number (below 0: for ever)");
        } else {
            flags.repeat = count;
        }
    } else if (name == "random_seed") {
        std::string_view const text = value.value_or("");
        auto const seed = number_of(text);
        // The optional is tested before it is read. 0 and 99999 pass, 100000 does not.
        if (!seed || *seed > 99999) {
            flags.errors.push_back(where + " is \"" + std::string(text) +
                                   "\": it takes a whole number from 0 to 99999");
        } else {
            flags.random_seed = *seed;
        }
    } else if (name == "break_on_failure") {
        flags.break_on_failure = flag();
    } else if (name == "catch_exceptions") {
        flags.catch_exceptions = flag();
    } else if (name == "help") {
        flags.help = flag();
    } else if (name == "color") {
        auto const colour = colour_of(value.value_or(""));
        if (!colour) {
            flags.errors.push_back(where + " is \"" + std::string(value.value_or("")) +
                                   "\": it takes yes, no or auto");
        } else {
            flags.colour = *colour;
        }
    } else if (name == "output") {
        std::string_view const text = value.value_or("");
        // rfind with position 0 looks only at the start, so this asks whether the text begins with
        // "xml:".
        if (text != "xml" && text.rfind("xml:", 0) != 0) {
            flags.errors.push_back(where + " is \"" + std::string(text) +
                                   "\": it takes xml or xml:PATH");
            return;
        }
        // The bare "xml" needs its own case: it has three characters, and substr(4) would throw
        // std::out_of_range. "xml:" has exactly four and gives an empty path.
        std::string path = text == "xml" ? std::string() : std::string(text.substr(4));
        // With the program my_test, "xml" and "xml:" give test_detail.xml, "xml:out/" gives
        // out/my_test.xml, and "xml:out/r.xml" stays out/r.xml. Only a closing slash or backslash
        // marks a directory, on every platform; the disk is not consulted, so "xml:out" names a
        // file called out.
        if (path.empty()) {
            path = "test_detail.xml";
        } else if (path.back() == '/' || path.back() == '\\') {
            path += program + ".xml";
        }
        flags.xml_output = path;
    } else if (name == "worker_threads") {
        std::string_view const text = value.value_or("");
        std::uint64_t count = 0;
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        // 0 parses but is refused by the last test; "-1" already fails to parse, as the count is
        // unsigned.
        if (error != std::errc() || end != text.data() + text.size() || count == 0) {
            flags.errors.push_back(where + " is \"" + std::string(text) +
                                   "\": it takes a whole number of at least 1");
        } else {
            flags.worker_threads = count;
        }
    } else {
        // A name that no branch knows is not recorded in errors; it asks for the help instead.
        flags.help = true;
    }
}

// The names read_flags looks up in the environment. Each must have a branch in apply, or setting
// its variable would turn on the help; a new flag added to apply alone is read from the command
// line only. The order decides nothing but the order of the error lines, since no two names write
// the same field.
constexpr std::string_view environment_names[] = {"list_tests",
                                                  "filter",
                                                  "also_run_disabled_tests",
                                                  "brief",
                                                  "color",
                                                  "output",
                                                  "worker_threads",
                                                  "print_time",
                                                  "death_test_style",
                                                  "fail_fast",
                                                  "shuffle",
                                                  "random_seed",
                                                  "break_on_failure",
                                                  "catch_exceptions",
                                                  "repeat"};

// Only a to z change and underscores stay, so "random_seed" becomes "RANDOM_SEED" and the variable
// is GTEST_RANDOM_SEED.
std::string upper(std::string_view name) {
    std::string text(name);
    for (auto& c : text) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return text;
}

// The sharding settings: both or neither, the index below the total.
void read_shards(Flags& flags) {
    auto const total = platform::env_text("GTEST_TOTAL_SHARDS");
    auto const index = platform::env_text("GTEST_SHARD_INDEX");
    // Taken before the shard numbers are looked at, so the path is kept even when they are absent
    // or wrong.
    if (auto const status = platform::env_text("GTEST_SHARD_STATUS_FILE");
        status.is_set() && !status.value.empty()) {
        flags.shard_status_file = status.value;
    }
    // A variable that is set but empty counts as not set, here and for the status file.
    bool const has_total = total.is_set() && !total.value.empty();
    bool const has_index = index.is_set() && !index.value.empty();
    if (!has_total && !has_index) {
        return;
    }
    if (has_total != has_index) {
        flags.errors.push_back(
            std::string("the setting ") + (has_total ? "GTEST_TOTAL_SHARDS" : "GTEST_SHARD_INDEX") +
            " is set without " + (has_total ? "GTEST_SHARD_INDEX" : "GTEST_TOTAL_SHARDS"));
        return;
    }
    auto const shards = number_of(total.value);
    auto const shard = number_of(index.value);
    // The total is checked first, so the index is compared only with a valid total. Indexes start
    // at 0: a total of 3 allows 0, 1 and 2 and refuses 3.
    if (!shards || *shards == 0) {
        flags.errors.push_back("the setting GTEST_TOTAL_SHARDS is \"" + total.value +
                               "\": it takes a whole number of at least 1");
    } else if (!shard || *shard >= *shards) {
        flags.errors.push_back("the setting GTEST_SHARD_INDEX is \"" + index.value +
                               "\": it takes a whole number below GTEST_TOTAL_SHARDS");
    } else {
        // The two fields are written only here, together, so either both hold a value or neither
        // does.
        flags.shard_total = shards;
        flags.shard_index = shard;
    }
}

} // namespace

Flags read_flags(const std::vector<std::string>& arguments, std::vector<std::size_t>& kept) {
    Flags flags;
    // Worked out first because apply needs it for a report directory, whether that comes from a
    // setting or a flag.
    std::string const program = program_stem(arguments);
    // The build engines' settings, below the front's own: the record's path, and a filter.
    if (auto const record = platform::env_text("XML_OUTPUT_FILE");
        record.is_set() && !record.value.empty()) {
        // The path is stored as it stands, without passing through apply: no "xml:" is expected
        // and a closing slash gets no file name added.
        flags.xml_output = record.value;
    }
    if (auto const only = platform::env_text("TESTBRIDGE_TEST_ONLY");
        only.is_set() && !only.value.empty()) {
        flags.filter = only.value;
    }
    for (auto const name : environment_names) {
        std::string const variable = "GTEST_" + upper(name);
        auto const setting = platform::env_text(variable);
        // Emptiness is not tested here: a variable that is set but empty goes to apply, which
        // takes it as on for a switch and as an error for a number.
        if (setting.is_set()) {
            apply(flags, name, setting.value, "the setting " + variable, program);
        }
    }
    read_shards(flags);
    // Whatever the caller's vector held is dropped, so `kept` describes this call's arguments
    // alone.
    kept.clear();
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string_view const argument = arguments[index];
        // Position 0 is the program's name and is kept even if it begins with the prefix.
        if (index == 0 || argument.rfind(prefix, 0) != 0) {
            kept.push_back(index);
            continue;
        }
        std::string_view const rest = argument.substr(prefix.size());
        // Only the first '=' splits: "output=xml:a=b" gives the name "output" and the value
        // "xml:a=b". Without one, `equals` is npos and substr takes the whole rest as the name.
        auto const equals = rest.find('=');
        std::string_view const name = rest.substr(0, equals);
        std::optional<std::string_view> const value = equals == std::string_view::npos
                                                          ? std::nullopt
                                                          : std::optional(rest.substr(equals + 1));
        // When a flag is repeated the last valid value stays. Errors are not taken back, though: a
        // bad setting or earlier flag is still reported after a good one follows.
        apply(flags, name, value, "the flag --gtest_" + std::string(name), program);
    }
    return flags;
}

// The text is written by hand, not drawn from the names above, so a flag added to apply or a
// changed default needs its lines edited here too.
std::string help_text() {
    return "This program runs tests written for GoogleTest on verdict. It takes these flags,\n"
           "each also read from the environment setting named after it (GTEST_FILTER for\n"
           "--gtest_filter, ...):\n"
           "\n"
           "  --gtest_list_tests\n"
           "      List the tests, suite by suite, in place of running them.\n"
           "  --gtest_filter=POSITIVE[-NEGATIVE]\n"
           "      Run the tests whose full name (SUITE.TEST) matches a positive pattern and no\n"
           "      negative one; ':' separates patterns, '*' matches any text, '?' any one\n"
           "      character.\n"
           "  --gtest_also_run_disabled_tests\n"
           "      Run the tests and suites whose names begin with DISABLED_ too.\n"
           "  --gtest_worker_threads=N\n"
           "      Run up to N test suites at once (1: one test at a time, in the order written).\n"
           "  --gtest_color=(yes|no|auto)\n"
           "      Colour the console's markers; auto colours them on a terminal.\n"
           "  --gtest_brief=1\n"
           "      Show only the failed tests' blocks and the summary.\n"
           "  --gtest_fail_fast\n"
           "      Once a test has failed, skip the tests not begun yet.\n"
           "  --gtest_print_time=0\n"
           "      Show no times on the console.\n"
           "  --gtest_output=xml[:PATH]\n"
           "      Write an XML report to PATH (a directory: PROGRAM.xml in it; none:\n"
           "      test_detail.xml).\n"
           "  --gtest_repeat=N\n"
           "      Run the tests N times; below 0, until the process is ended.\n"
           "  --gtest_shuffle\n"
           "      Run the suites, and each suite's tests, in an order drawn from the seed.\n"
           "  --gtest_random_seed=N\n"
           "      The seed of the shuffled order, 1 to 99999; 0 (the default) takes one from\n"
           "      the clock.\n"
           "  --gtest_break_on_failure, --gtest_catch_exceptions=0\n"
           "      Accepted without effect: failures never stop in a debugger, and exceptions a\n"
           "      test throws are always caught.\n"
           "  --gtest_help\n"
           "      Show this text.\n";
}

} // namespace verdict::gtest
