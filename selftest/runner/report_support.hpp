#pragma once

// Helpers for the tests of the machine-readable reports: running an outside reader over a
// report, and getting what a reporter wrote when driven directly.

#include "runner/platform/child_process.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/system.hpp"
#include "runner/report/reporter.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selftest::report {

namespace platform = verdict::platform;

// Runs a program found on PATH with the input; nothing when it cannot be started.
inline std::optional<platform::ChildOutput> run_tool(std::string_view program,
                                                     const std::vector<std::string>& arguments,
                                                     std::string input = {}) {
    platform::ChildCommand command;
    command.program = platform::native_from_utf8(program);
    for (auto const& argument : arguments) {
        command.arguments.push_back(platform::native_from_utf8(argument));
    }
    command.input = std::move(input);
    auto ran = platform::run_child(command);
    if (!ran) {
        return std::nullopt;
    }
    return std::move(ran).value();
}

// Whether the program is installed and runs.
inline bool have_tool(std::string_view program) {
    auto const ran = run_tool(program, {"--version"});
    return ran && ran->exit_code == 0;
}

inline bool have_python() {
    static bool const found = have_tool("python3");
    return found;
}

inline bool have_xmllint() {
    static bool const found = have_tool("xmllint");
    return found;
}

// Runs one of the scripts in selftest/tools with python3 on the input.
inline platform::ChildOutput run_script(std::string_view script, std::string input) {
    auto const path = selftest::source_root() / "selftest" / "tools" / script;
    auto ran = run_tool("python3", {path.string()}, std::move(input));
    if (!ran) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    return std::move(*ran);
}

// A JUnit document as read_records.py reads it back.
struct ReadCase {
    std::string name;
    std::string outcome; // passed, failed or skipped
    std::string output;  // the SHA-256 of its system-out text, or "-"
};
struct ReadDocument {
    std::string problem; // empty for a well-formed document with a testsuite
    std::uint64_t tests = 0;
    std::uint64_t failures = 0;
    std::uint64_t skipped = 0;
    std::vector<ReadCase> cases;
};

// Reads each file with python3's XML parser, all in one run of it; the documents in order.
inline std::vector<ReadDocument> read_records(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> arguments = {
        (selftest::source_root() / "selftest" / "tools" / "read_records.py").string()};
    for (auto const& file : files) {
        arguments.push_back(file.string());
    }
    auto const ran = run_tool("python3", arguments);
    std::vector<ReadDocument> documents;
    if (!ran || ran->exit_code != 0) {
        ADD_FAILURE() << "read_records.py failed: " << (ran ? ran->err : "python3 did not start");
        return documents;
    }
    std::istringstream lines(ran->out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "document") {
            std::string state;
            words >> state;
            documents.emplace_back();
            if (state != "ok") {
                std::getline(words, documents.back().problem);
                documents.back().problem = "not well-formed:" + documents.back().problem;
            }
        } else if (kind == "suite" && !documents.empty()) {
            auto& document = documents.back();
            std::string tests;
            std::string failures;
            std::string skipped;
            words >> tests >> failures >> skipped;
            try {
                document.tests = std::stoull(tests);
                document.failures = std::stoull(failures);
                document.skipped = std::stoull(skipped);
            } catch (const std::exception&) {
                document.problem = "counts missing: " + line;
            }
        } else if (kind == "case" && !documents.empty()) {
            ReadCase read;
            words >> read.name >> read.outcome >> read.output;
            documents.back().cases.push_back(std::move(read));
        }
    }
    if (documents.size() != files.size()) {
        ADD_FAILURE() << "read_records.py read " << documents.size() << " of " << files.size()
                      << " documents";
        documents.resize(files.size(), ReadDocument{"not read", 0, 0, 0, {}});
    }
    return documents;
}

inline std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

inline std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

// A report's lines without the empty piece after the last line feed.
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (auto const line : split(text, '\n')) {
        lines.emplace_back(line);
    }
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

using Scenario = std::function<void(verdict::Reporter&)>;

// Reporters write straight to standard output, so the test runs again in a child copy of this
// program, which drives a new reporter for each scenario and writes a marker before each; the
// reporters never write the marker's control byte raw. Yields each scenario's output.
template <class ReporterType>
std::vector<std::string> reports_of(const std::vector<Scenario>& scenarios) {
    constexpr std::string_view child_setting = "SELFTEST_REPORT_CHILD";
    constexpr std::string_view marker = "\x01report\x01";
    if (platform::env_native(child_setting)) {
        // GoogleTest's own lines are written before the first marker.
        std::fflush(stdout);
        for (auto const& scenario : scenarios) {
            (void)platform::write_all(platform::StdStream::Out, marker);
            ReporterType reporter;
            scenario(reporter);
        }
        (void)platform::write_all(platform::StdStream::Out, marker);
        std::fflush(stdout);
        // The rest of the test belongs to the parent.
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto const self = platform::current_executable();
    if (!self) {
        ADD_FAILURE() << "this program's own path is unknown";
        return {};
    }
    platform::ChildCommand command;
    command.program = self->native();
    command.arguments = {platform::native_from_utf8(std::string("--gtest_filter=") +
                                                    test->test_suite_name() + "." + test->name())};
    command.environment = {
        {platform::native_from_utf8(child_setting), platform::native_from_utf8("1")}};
    auto const ran = platform::run_child(command);
    if (!ran) {
        ADD_FAILURE() << "could not run this program again: " << ran.error().describe();
        return {};
    }
    auto const pieces = split(ran.value().out, marker[0]);
    // The text before the first marker, the marker's word, then a scenario and a word each.
    if (ran.value().exit_code != 0 || pieces.size() != 2 * scenarios.size() + 3) {
        ADD_FAILURE() << "the child run failed:\n" << ran.value().out << ran.value().err;
        return std::vector<std::string>(scenarios.size());
    }
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        outputs.emplace_back(pieces[2 * i + 2]);
    }
    return outputs;
}

} // namespace selftest::report
