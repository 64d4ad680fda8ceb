#pragma once

#include "runner/platform/child_process.hpp"
#include "runner/platform/native_string.hpp"
#include "verdict/failure.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selftest {

std::filesystem::path standin_quill();
std::filesystem::path fake_quill();
std::filesystem::path intake_suite();
std::filesystem::path showcase_suite();
std::filesystem::path many_cases_suite();
std::filesystem::path fault_suite();
std::filesystem::path hazards_suite();
std::filesystem::path isolation_suite();
std::filesystem::path tour_suite();
std::filesystem::path forms_suite();
std::filesystem::path gtest_front_suite();
std::filesystem::path matrix_suite();
std::filesystem::path matrix_gtest_suite();
std::filesystem::path source_root();

// Runs a built program with the arguments (after its name) and environment overrides, with no
// input; the runner's own settings are cleared from what it inherits.
verdict::platform::ChildOutput
run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& environment = {});

// Runs a POSIX shell command line with `program` as its $0 (POSIX-only tests).
verdict::platform::ChildOutput run_shell(const std::string& line,
                                         const std::filesystem::path& program,
                                         std::string_view shell = "/bin/sh");

// The runner settings a run could inherit from the test's own environment.
extern const std::vector<std::string_view> runner_settings;

// Sets and unsets environment variables for one test and puts the old values back after it.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    ScopedEnv& set(std::string_view name, std::string_view value);
    ScopedEnv& set_path(std::string_view name, const std::filesystem::path& value);
    ScopedEnv& unset(std::string_view name);

private:
    void remember(std::string_view name);
    std::vector<std::pair<std::string, std::optional<verdict::platform::NativeString>>> saved_;
};

// A directory for one test's files, removed with everything in it afterwards.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// What was written through std::cerr while it lives (the calling thread's test only).
class CapturedStderr {
public:
    CapturedStderr();
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    ~CapturedStderr();
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

// The message of the fatal stop the call makes (a failed check, a refusal), or "" when it makes
// none; what the stop writes to std::cerr is kept out of the test's output.
template <class Call>
std::string fatal_message(Call&& call) {
    CapturedStderr quiet;
    try {
        call();
    } catch (const verdict::AssertionFailure& failure) {
        return *failure.message();
    }
    return "";
}

std::string read_file(const std::filesystem::path& path);

// Where the system's temporary directory is set: TMPDIR on POSIX; TMP on Windows, which the system
// reads before TEMP.
std::string_view temp_dir_variable();

// An environment value that is not text: bytes that are not UTF-8 on POSIX, an unpaired surrogate
// on Windows.
verdict::platform::NativeString not_text_value();

// The process ids the fake tool wrote to `file` (its own and its background copy's), waiting a
// while for both to be there.
std::vector<std::uint64_t> tool_pids(const std::filesystem::path& file);
// Whether none of the processes runs any more, allowing a moment for the system to end them.
bool all_gone(const std::vector<std::uint64_t>& pids);

// The `.tmp??????` entries of a directory.
std::vector<std::filesystem::path> home_like_entries(const std::filesystem::path& directory);

} // namespace selftest
