// A suite for the runner's own tests of isolated cases: cases that crash, exit, hang or leave a
// process behind in a child of their own, cases whose outcome the parent reads back, and cases
// that run in the suite's process. ISOLATION_TOOL names a program the background case starts
// (the fake tool, which then sleeps); ISOLATION_PIDS the file it writes that program's id to.
// ISOLATION_SLOW_START_MS makes every start of the suite, its children's among them, that many
// milliseconds slow before any case begins. ISOLATION_READY names a file a case makes once it has
// printed, and ISOLATION_DEATH_PID the file a death check's child writes its process id to.
#include "runner/platform/child_process.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/for_tests.hpp"

#include <verdict/matchers.hpp>
#include <verdict/verdict.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace platform = verdict::platform;
using namespace std::chrono_literals;

[[noreturn]] void sleep_for_good() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// A process that is slow to start, as one is under a loaded machine or an emulator.
[[maybe_unused]] bool const slow_start = [] {
    if (auto const ms = platform::env_native("ISOLATION_SLOW_START_MS")) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::stoul(platform::utf8_from_native(*ms))));
    }
    return true;
}();

// Deep enough for any stack: each frame keeps a block of its own.
int recurse(int depth) {
    volatile char block[1024];
    block[0] = static_cast<char>(depth);
    return depth > (1 << 30) ? block[0] : recurse(depth + 1) + block[0];
}

[[noreturn]] void die_saying(const char* words) {
    std::cerr << words << "\n";
    std::abort();
}

[[noreturn]] void exit_saying(int status, const char* words) {
    std::cerr << words << "\n";
    std::exit(status);
}

std::filesystem::path path_setting(const char* name) {
    auto const value = platform::env_native(name);
    VERDICT_ASSERT(value.has_value(), std::string(name) + " names the file");
    return std::filesystem::path(*value);
}

// How many numbers the file holds, waiting until it holds `wanted` or a while has passed.
std::size_t wait_for_numbers(const std::filesystem::path& file, std::size_t wanted) {
    std::size_t count = 0;
    for (int wait = 0; wait < 2000 && count < wanted; ++wait) {
        std::ifstream numbers(file);
        count = 0;
        for (std::uint64_t number = 0; numbers >> number;) {
            ++count;
        }
        if (count < wanted) {
            std::this_thread::sleep_for(10ms);
        }
    }
    return count;
}

struct AbortsWhenDestroyed {
    ~AbortsWhenDestroyed() { std::abort(); }
};

struct ChecksWhenDestroyed {
    ~ChecksWhenDestroyed() { VERDICT_CHECK(false, "checked as the thread ended"); }
};

[[noreturn]] void record_the_process_and_sleep() {
    std::ofstream(path_setting("ISOLATION_DEATH_PID")) << platform::current_process_id() << "\n";
    sleep_for_good();
}

// Starts the tool (which then sleeps) holding this process's standard streams, in a session of its
// own and without the mark the runner knows its own processes by, so that the runner can neither
// reach it nor know it (POSIX); its id goes to the file ISOLATION_PIDS names.
void leave_one_holding_the_output() {
    auto const tool = platform::env_native("ISOLATION_TOOL");
    auto const pids = platform::env_native("ISOLATION_PIDS");
    VERDICT_ASSERT(tool && pids, "ISOLATION_TOOL and ISOLATION_PIDS name the tool and the file");
    // Gone before the start, so that no moment of the new process's life carries it.
    platform::unset_env_var("VERDICT_TREE_MARK");
    platform::ChildCommand command;
    command.program = *tool;
    command.environment = {
        {platform::native_from_utf8("FAKE_QUILL_SLEEP_MS"), platform::native_from_utf8("60000")},
        {platform::native_from_utf8("FAKE_QUILL_READ_STDIN"), platform::native_from_utf8("0")}};
    auto const started = platform::start_detached(command, {true, false});
    VERDICT_ASSERT(started.ok(), started.error().describe());
    std::ofstream(std::filesystem::path(*pids)) << started.value() << "\n";
}

} // namespace

// Death checks that hold.
VERDICT_TEST("death_by_abort") {
    VERDICT_ASSERT_DIES(die_saying("bad input"), "bad input");
}

VERDICT_TEST("death_leaves_one_holding_its_output") {
    VERDICT_ASSERT_DIES((leave_one_holding_the_output(), die_saying("left one behind")),
                        "left one behind");
}

VERDICT_TEST("death_by_exit_status") {
    VERDICT_ASSERT_EXITS(exit_saying(3, "leaving"), 3, "leaving");
}

VERDICT_TEST("death_by_matcher") {
    VERDICT_ASSERT_DIES(die_saying("code 42"),
                        verdict::all_of(verdict::starts_with("code"), verdict::contains("42")));
}

VERDICT_TEST("death_after_an_earlier_one") {
    VERDICT_ASSERT_EXITS(std::exit(1), 1, "");
    std::cout << "between the checks\n";
    VERDICT_ASSERT_DIES(die_saying("the second"), "the second");
}

VERDICT_TEST("death_in_an_isolated_case", verdict::marks().isolated()) {
    VERDICT_ASSERT_DIES(die_saying("deep down"), "deep down");
}

// Death checks that fail.
VERDICT_TEST("death_not_met_by_a_return") {
    VERDICT_ASSERT_DIES(std::cout << "still here\n", "");
}

VERDICT_TEST("death_not_met_by_another_status") {
    VERDICT_ASSERT_EXITS(exit_saying(2, "two"), 3, "two");
}

VERDICT_TEST("death_not_met_by_its_words") {
    VERDICT_ASSERT_DIES(die_saying("other words"), "the words");
}

VERDICT_TEST("death_not_met_by_exit_zero") {
    VERDICT_ASSERT_DIES(std::exit(0), "");
}

VERDICT_TEST("death_check_lets_the_case_go_on") {
    VERDICT_CHECK_DIES(static_cast<void>(0), "");
    std::cout << "went on\n";
}

VERDICT_TEST("aborts", verdict::marks().isolated()) {
    std::cout << "before abort\n";
    std::abort();
}

VERDICT_TEST("exits_with_zero", verdict::marks().isolated()) {
    std::cout << "before exit\n";
    std::exit(0);
}

VERDICT_TEST("fails_isolated", verdict::marks().isolated()) {
    std::cout << "about to fail\n";
    VERDICT_ASSERT_EQ(1 + 1, 3);
}

VERDICT_TEST("hangs_in_process") {
    std::cout << "hanging here\n";
    sleep_for_good();
}

VERDICT_TEST("hangs_isolated", verdict::marks().isolated().time_limit(500ms)) {
    // Left in the temporary directory, as a case's home is when the case is ended.
    std::filesystem::create_directories(platform::temp_directory().value() / "left" / "behind");
    std::cout << "hanging in a child\n";
    sleep_for_good();
}

VERDICT_TEST("leaves_a_background_process", verdict::marks().isolated()) {
    auto const tool = platform::env_native("ISOLATION_TOOL");
    auto const pids = platform::env_native("ISOLATION_PIDS");
    VERDICT_ASSERT(tool && pids, "ISOLATION_TOOL and ISOLATION_PIDS name the tool and the file");
    platform::ChildCommand command;
    command.program = *tool;
    command.environment = {
        {platform::native_from_utf8("FAKE_QUILL_SLEEP_MS"), platform::native_from_utf8("60000")},
        {platform::native_from_utf8("FAKE_QUILL_READ_STDIN"), platform::native_from_utf8("0")}};
    auto const started = platform::start_detached(command, {true, true});
    VERDICT_ASSERT(started.ok(), started.error().describe());
    std::ofstream(std::filesystem::path(*pids)) << started.value() << "\n";
}

VERDICT_TEST("leaves_one_holding_its_output", verdict::marks().isolated()) {
    leave_one_holding_the_output();
}

VERDICT_TEST("overflows_its_stack", verdict::marks().isolated()) {
    std::cout << recurse(0);
}

VERDICT_TEST("passes_in_process") {
    std::cout << "in the suite's process\n";
}

VERDICT_TEST("prints_in_order", verdict::marks().isolated()) {
    std::cout << "out 1\n";
    std::cerr << "err 2\n";
    std::printf("out 3\n");
    std::cout << "out 4\n";
}

VERDICT_TEST("should_fail_matched", verdict::marks().isolated().should_fail("boom")) {
    VERDICT_ASSERT(false, "it went boom");
}

VERDICT_TEST("should_fail_unmatched", verdict::marks().isolated().should_fail("boom")) {
    VERDICT_ASSERT(false, "bang");
}

VERDICT_TEST("skips_isolated", verdict::marks().isolated()) {
    VERDICT_SKIP("not on this machine");
}

VERDICT_TEST("terminates", verdict::marks().isolated()) {
    std::cout << "before terminate\n";
    std::terminate();
}

VERDICT_TEST("writes_to_null", verdict::marks().isolated()) {
    std::cout << "before the write\n";
    // Not the null address itself, which the undefined-behaviour sanitizer would catch first.
    int* volatile nowhere = reinterpret_cast<int*>(std::uintptr_t{16});
    *nowhere = 1;
}

// Cases whose process ends badly after they passed: at its exit, by a static's destructor, or by
// a thread_local's failed check as the case's thread ends.
VERDICT_TEST("passes_then_aborts_at_exit", verdict::marks().isolated()) {
    std::atexit([] { std::abort(); });
}

VERDICT_TEST("passes_then_a_static_aborts", verdict::marks().isolated()) {
    static AbortsWhenDestroyed const held;
    (void)&held;
}

VERDICT_TEST("passes_then_exits_with_three", verdict::marks().isolated()) {
    std::atexit([] { std::_Exit(3); });
}

VERDICT_TEST("fails_in_a_thread_local_destructor", verdict::marks().isolated()) {
    thread_local ChecksWhenDestroyed const held;
    (void)&held;
}

VERDICT_TEST("fails_on_a_plain_thread", verdict::marks().isolated()) {
    std::thread([] { VERDICT_CHECK_EQ(3, 4); }).join();
}

// Prints on standard output an answer of "passed" framed as a child's answer record is, keyed
// with the first word of the request, read where the case can read it; then fails.
VERDICT_TEST("fails_after_printing_a_forged_answer", verdict::marks().isolated()) {
    std::ifstream file("/proc/self/environ", std::ios::binary);
    std::string const environment{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    std::string const setting = "VERDICT_INTERNAL_ISOLATED_RUN=";
    std::string key;
    if (std::size_t const at = environment.find(setting); at != std::string::npos) {
        key = environment.substr(at + setting.size());
        key = key.substr(0, key.find_first_of(std::string(" \0", 2)));
    }
    std::cout << "\x1everdict-answer-" << key
              << "\x1f"
                 "6:passed0:\x1f"
              << key << "\x1e";
    VERDICT_ASSERT(false, "the case failed");
}

// Passing cases that send their standard output elsewhere.
VERDICT_TEST("passes_with_standard_output_reopened", verdict::marks().isolated()) {
    auto const file = platform::temp_directory().VERDICT_OK / "reopened.txt";
    VERDICT_ASSERT(std::freopen(file.string().c_str(), "w", stdout) != nullptr);
    std::printf("into the file\n");
}

VERDICT_TEST("passes_with_a_file_on_descriptor_one", verdict::marks().isolated()) {
    auto const file = platform::temp_directory().VERDICT_OK / "descriptor.txt";
    std::FILE* const opened = std::fopen(file.string().c_str(), "w");
    VERDICT_ASSERT(opened != nullptr);
    VERDICT_ASSERT(platform::put_on_standard_output(opened));
    std::printf("into the file\n");
}

// An isolated case that has printed while the suite's process crashes in another case.
VERDICT_TEST("prints_then_waits_isolated", verdict::marks().isolated()) {
    std::cout << "printed before the crash\n";
    std::ofstream(path_setting("ISOLATION_READY")) << "printed\n";
    sleep_for_good();
}

VERDICT_TEST("crashes_once_the_isolated_case_printed") {
    auto const ready = path_setting("ISOLATION_READY");
    for (int wait = 0; wait < 2000 && !std::filesystem::exists(ready); ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    int* volatile nowhere = reinterpret_cast<int*>(std::uintptr_t{16});
    *nowhere = 1;
}

// Isolated cases with processes of their own outside the child's: a tool with a child, which
// leaves read-only entries in a home in the case's temporary directory, and a death check's
// child. Each sleeps for good.
VERDICT_TEST("runs_a_tool_tree", verdict::marks().isolated()) {
    auto const home = platform::temp_directory().VERDICT_OK / "home";
    std::filesystem::create_directories(home);
    platform::ChildCommand command;
    command.program = path_setting("ISOLATION_TOOL").native();
    for (auto const& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"FAKE_QUILL_SLEEP_MS", "60000"},
                                                          {"FAKE_QUILL_CHILD_SLEEP_MS", "60000"},
                                                          {"FAKE_QUILL_READ_STDIN", "0"},
                                                          {"FAKE_QUILL_LEAVE", "1"}}) {
        command.environment.emplace_back(platform::native_from_utf8(name),
                                         platform::native_from_utf8(value));
    }
    command.environment.emplace_back(platform::native_from_utf8("FAKE_QUILL_PIDS"),
                                     path_setting("ISOLATION_PIDS").native());
    command.environment.emplace_back(platform::native_from_utf8("HOME"), home.native());
    auto const ran = platform::run_child(command);
    VERDICT_ASSERT(ran.ok(), ran.error().describe());
}

VERDICT_TEST("hangs_in_a_death_check", verdict::marks().isolated()) {
    VERDICT_CHECK_DIES(record_the_process_and_sleep(), "");
}

// Fails once both of those have their processes running.
VERDICT_TEST("fails_once_the_trees_run") {
    VERDICT_ASSERT_EQ(wait_for_numbers(path_setting("ISOLATION_PIDS"), 2), 2u);
    VERDICT_ASSERT_EQ(wait_for_numbers(path_setting("ISOLATION_DEATH_PID"), 1), 1u);
    VERDICT_ASSERT(false, "failed once the trees ran");
}
