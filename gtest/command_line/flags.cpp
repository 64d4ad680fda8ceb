#include "gtest/command_line/flags.hpp"

#include "runner/platform/environment.hpp"

#include <charconv>
#include <filesystem>

namespace verdict::gtest {

namespace {

constexpr std::string_view prefix = "--gtest_";

// A boolean's value: false when it begins with 0, f or F, as GoogleTest reads it.
bool truth_of(std::string_view value) {
    return value.empty() || (value[0] != '0' && value[0] != 'f' && value[0] != 'F');
}

std::optional<ColourChoice> colour_of(std::string_view value) {
    auto const lower = [&] {
        std::string text(value);
        for (auto& c : text) {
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

std::string program_stem(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return "test_detail";
    }
    return std::filesystem::path(arguments.front()).stem().string();
}

// One flag's value, from the command line or the environment; `where` names it for errors.
void apply(Flags& flags, std::string_view name, std::optional<std::string_view> value,
           const std::string& where, const std::string& program) {
    auto const flag = [&] {
        return truth_of(value.value_or(""));
    };
    if (name == "list_tests") {
        flags.list_tests = flag();
    } else if (name == "filter") {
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
        if (text != "xml" && text.rfind("xml:", 0) != 0) {
            flags.errors.push_back(where + " is \"" + std::string(text) +
                                   "\": it takes xml or xml:PATH");
            return;
        }
        std::string path = text == "xml" ? std::string() : std::string(text.substr(4));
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
        if (error != std::errc() || end != text.data() + text.size() || count == 0) {
            flags.errors.push_back(where + " is \"" + std::string(text) +
                                   "\": it takes a whole number of at least 1");
        } else {
            flags.worker_threads = count;
        }
    } else {
        flags.help = true;
    }
}

constexpr std::string_view environment_names[] = {
    "list_tests",     "filter",     "also_run_disabled_tests", "brief",    "color", "output",
    "worker_threads", "print_time", "death_test_style",        "fail_fast"};

std::string upper(std::string_view name) {
    std::string text(name);
    for (auto& c : text) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return text;
}

} // namespace

Flags read_flags(const std::vector<std::string>& arguments, std::vector<std::size_t>& kept) {
    Flags flags;
    std::string const program = program_stem(arguments);
    // The build engines' settings, below the front's own: the record's path, and a filter.
    if (auto const record = platform::env_text("XML_OUTPUT_FILE");
        record.is_set() && !record.value.empty()) {
        flags.xml_output = record.value;
    }
    if (auto const only = platform::env_text("TESTBRIDGE_TEST_ONLY");
        only.is_set() && !only.value.empty()) {
        flags.filter = only.value;
    }
    for (auto const name : environment_names) {
        std::string const variable = "GTEST_" + upper(name);
        auto const setting = platform::env_text(variable);
        if (setting.is_set()) {
            apply(flags, name, setting.value, "the setting " + variable, program);
        }
    }
    kept.clear();
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string_view const argument = arguments[index];
        if (index == 0 || argument.rfind(prefix, 0) != 0) {
            kept.push_back(index);
            continue;
        }
        std::string_view const rest = argument.substr(prefix.size());
        auto const equals = rest.find('=');
        std::string_view const name = rest.substr(0, equals);
        std::optional<std::string_view> const value = equals == std::string_view::npos
                                                          ? std::nullopt
                                                          : std::optional(rest.substr(equals + 1));
        apply(flags, name, value, "the flag --gtest_" + std::string(name), program);
    }
    return flags;
}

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
           "  --gtest_help\n"
           "      Show this text.\n";
}

} // namespace verdict::gtest
