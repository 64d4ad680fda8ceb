/*
 * Gives the self-tests paths to the built suites and tools, ways to run them as child processes,
 * and guards that undo changes to the environment, disk and std::cerr. The program runner builds
 * on the environment guard: it unsets the runner settings in this process, starts the child, and
 * lets the guard restore them. Process ids are read from a file by polling, and a second poll then
 * watches those processes end. Environment and std::cerr are process-wide, so guards must be
 * destroyed in reverse order of creation.
 */
#include "support.hpp"

#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/for_tests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

namespace selftest {

namespace platform = verdict::platform;

// With the system's own separator: CMake writes forward slashes, even for Windows.
std::filesystem::path standin_quill() {
    // On POSIX this changes nothing. make_preferred returns a reference to the temporary path,
    // which is copied into the result before the temporary dies.
    return std::filesystem::path(SELFTEST_QUILL_STANDIN).make_preferred();
}
std::filesystem::path fake_quill() {
    return std::filesystem::path(SELFTEST_FAKE_QUILL).make_preferred();
}
std::filesystem::path intake_suite() {
    return std::filesystem::path(SELFTEST_INTAKE_SUITE).make_preferred();
}
std::filesystem::path showcase_suite() {
    return std::filesystem::path(SELFTEST_SHOWCASE_SUITE).make_preferred();
}
std::filesystem::path many_cases_suite() {
    return std::filesystem::path(SELFTEST_MANY_CASES_SUITE).make_preferred();
}
std::filesystem::path fault_suite() {
    return std::filesystem::path(SELFTEST_FAULT_SUITE).make_preferred();
}
std::filesystem::path hazards_suite() {
    return std::filesystem::path(SELFTEST_HAZARDS_SUITE).make_preferred();
}
std::filesystem::path isolation_suite() {
    return std::filesystem::path(SELFTEST_ISOLATION_SUITE).make_preferred();
}
std::filesystem::path tour_suite() {
    return std::filesystem::path(SELFTEST_TOUR_SUITE).make_preferred();
}

std::filesystem::path gtest_front_suite() {
    return std::filesystem::path(SELFTEST_GTEST_FRONT_SUITE).make_preferred();
}

std::filesystem::path forms_suite() {
    return std::filesystem::path(SELFTEST_FORMS_SUITE).make_preferred();
}

std::filesystem::path matrix_suite() {
    return std::filesystem::path(SELFTEST_MATRIX_SUITE).make_preferred();
}

std::filesystem::path matrix_gtest_suite() {
    return std::filesystem::path(SELFTEST_MATRIX_GTEST_SUITE).make_preferred();
}

std::filesystem::path source_root() {
    return std::filesystem::path(SELFTEST_SOURCE_ROOT).make_preferred();
}

// A setting missing from this list would reach the children from the developer's shell and could
// change their results.
const std::vector<std::string_view> runner_settings = {
    "VERDICT_UNSTABLE", "VERDICT_NOCAPTURE", "VERDICT_SHUFFLE", "VERDICT_SHUFFLE_SEED",
    "VERDICT_TEST_THREADS", "VERDICT_TIME_UNIT", "VERDICT_TIME_INTEGRATION", "VERDICT_TIME_DOC",
    "VERDICT_MIN_STACK", "VERDICT_BACKTRACE", "VERDICT_CHILD_TIMEOUT", "VERDICT_CHILD_OUTPUT_LIMIT",
    "VERDICT_TAGS_FILE", "VERDICT_ISOLATE", "VERDICT_CASE_TIME_LIMIT",
    // The GoogleTest front's.
    "GTEST_LIST_TESTS", "GTEST_FILTER", "GTEST_ALSO_RUN_DISABLED_TESTS", "GTEST_BRIEF",
    "GTEST_COLOR", "GTEST_OUTPUT", "GTEST_WORKER_THREADS", "GTEST_PRINT_TIME",
    "GTEST_DEATH_TEST_STYLE"};

platform::ChildOutput
run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& environment) {
    // Lives until the function returns, so the settings stay unset while the child runs and come
    // back on the failure path too.
    ScopedEnv cleared;
    for (auto const name : runner_settings) {
        cleared.unset(name);
    }
    platform::ChildCommand command;
    command.program = program.native();
    for (auto const& argument : arguments) {
        command.arguments.push_back(platform::native_from_utf8(argument));
    }
    // Applied to the command, not to this process, so a test can pass one of the settings just
    // cleared and only the child gets it.
    for (auto const& [name, value] : environment) {
        command.environment.emplace_back(platform::native_from_utf8(name),
                                         platform::native_from_utf8(value));
    }
    auto ran = platform::run_child(command);
    if (!ran) {
        // Not fatal: the test goes on with a default-constructed output, and its later checks may
        // fail as well.
        ADD_FAILURE() << "could not start " << program << ": " << ran.error().describe();
        return {};
    }
    return std::move(ran).value();
}

ScopedEnv::~ScopedEnv() {
    // Newest first, because a name changed twice has two entries. If A was absent, then set to 1
    // and to 2, the entries are (A, none) and (A, 1): going backwards restores 1 and then unsets
    // A, while going forwards would leave A as 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            platform::set_env_var(it->first, *it->second);
        } else {
            platform::unset_env_var(it->first);
        }
    }
}

// Must run before the variable is changed, or the new value would be saved as the old one. An
// absent variable is saved as an empty optional.
void ScopedEnv::remember(std::string_view name) {
    saved_.emplace_back(std::string(name), platform::env_native(name));
}

ScopedEnv& ScopedEnv::set(std::string_view name, std::string_view value) {
    remember(name);
    platform::set_env_var(name, platform::native_from_utf8(value));
    return *this;
}

// Passes the path's native string straight on, so a path that is not valid text needs no
// conversion through UTF-8.
ScopedEnv& ScopedEnv::set_path(std::string_view name, const std::filesystem::path& value) {
    remember(name);
    platform::set_env_var(name, value.native());
    return *this;
}

ScopedEnv& ScopedEnv::unset(std::string_view name) {
    remember(name);
    platform::unset_env_var(name);
    return *this;
}

ScratchDir::ScratchDir() {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    path_ = platform::temp_directory().value() / ("selftest-" + std::to_string(generator()));
    std::filesystem::create_directories(path_);
}

// The error_code overload keeps a failed removal from throwing out of the destructor; what could
// not be removed stays behind silently.
ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Relies on buffer_ being declared before previous_: members are built in that order, so the
// buffer exists when std::cerr is pointed at it.
CapturedStderr::CapturedStderr() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}

// Runs before the members are destroyed, so std::cerr never refers to a dead buffer.
CapturedStderr::~CapturedStderr() {
    std::cerr.rdbuf(previous_);
}

// Unlike run_program, leaves the runner settings as inherited. The program is an argument of its
// own, so the line can write "$0" and a path with spaces needs no escaping.
platform::ChildOutput run_shell(const std::string& line, const std::filesystem::path& program,
                                std::string_view shell) {
    platform::ChildCommand command;
    // Through the native string type, so that the POSIX-only tests still compile for Windows.
    command.program = platform::native_from_utf8(shell);
    command.arguments = {platform::native_from_utf8("-c"), platform::native_from_utf8(line),
                         program.native()};
    auto ran = platform::run_child(command);
    EXPECT_TRUE(ran.ok());
    return ran.ok() ? std::move(ran).value() : platform::ChildOutput{};
}

// Binary mode keeps line endings as written. A file that cannot be opened reads as an empty
// string, which tool_pids relies on while the file is not there yet.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string_view temp_dir_variable() {
    return platform::path_separator == '\\' ? "TMP" : "TMPDIR";
}

platform::NativeString not_text_value() {
    using Unit = platform::NativeString::value_type;
    // 0xD800 opens a surrogate pair, but 'x' cannot close it.
    if (platform::path_separator == '\\') {
        return {static_cast<Unit>(0xD800), static_cast<Unit>('x')};
    }
    // Neither byte occurs anywhere in valid UTF-8.
    return {static_cast<Unit>(0xFF), static_cast<Unit>(0xFE)};
}

// Polls up to 500 times, 10 ms apart, so about five seconds. On timeout it returns the fewer than
// two ids it found, so callers should check the size.
std::vector<std::uint64_t> tool_pids(const std::filesystem::path& file) {
    std::vector<std::uint64_t> pids;
    for (int wait = 0; wait < 500 && pids.size() < 2; ++wait) {
        // Each round reads the whole file again, so ids from the last round must go or one id seen
        // twice would count as two.
        pids.clear();
        std::istringstream lines(read_file(file));
        for (std::uint64_t pid = 0; lines >> pid;) {
            pids.push_back(pid);
        }
        if (pids.size() < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return pids;
}

// An empty list gives true at once, so check first that the ids were found. Otherwise it polls for
// about five seconds and gives false if any process is still running.
bool all_gone(const std::vector<std::uint64_t>& pids) {
    for (int wait = 0; wait < 500; ++wait) {
        if (std::none_of(pids.begin(), pids.end(), platform::process_running)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::filesystem::path> home_like_entries(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    // With the error_code, a directory that cannot be opened gives an empty result instead of an
    // exception.
    for (auto const& entry : std::filesystem::directory_iterator(directory, ignored)) {
        auto const name = entry.path().filename().string();
        // Four characters of ".tmp" plus six more make 10: ".tmpAb12Cd" matches, ".tmp" and
        // ".tmpAb12Cde" do not. The six are not checked further, nor is the entry's type.
        if (name.size() == 10 && name.compare(0, 4, ".tmp") == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

} // namespace selftest
