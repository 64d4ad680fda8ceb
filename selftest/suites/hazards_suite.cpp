// A suite for the runner's own tests whose cases end the process, or fail, while other cases run
// a tool with a child of its own: the tests send it signals, let it crash or stop early, and
// check that no tool process and no home outlives it. The tool is whatever VERDICT_TOOL_quill
// names (the fake tool, set to sleep); HAZARD_PIDS names the file it writes its process ids to,
// which the crashing cases wait for, so that the tool runs when they crash.
#include "new_alarm_intake.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/system.hpp"
#include "runner/run/entry.hpp"
#include "runner/run/execute.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

// Under a sanitizer, printf's arguments are checked before the real printf runs, and the case
// that crashes holding standard output's lock would crash before taking it.
extern "C" const char* __asan_default_options() {
    return "check_printf=0";
}
extern "C" const char* __tsan_default_options() {
    return "check_printf=0";
}

// Every allocation of this suite takes one lock, so that a case can crash holding it, as a thread
// that crashes inside the allocator holds the allocator's.
// Made by the first allocation, and never destroyed, since allocations go on to the very end.
std::mutex& allocation_lock() {
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const lock = ::new (static_cast<void*>(storage)) std::mutex;
    return *lock;
}

void* operator new(std::size_t size) {
    std::lock_guard const guard(allocation_lock());
    if (void* const memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::lock_guard const guard(allocation_lock());
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    operator delete(memory);
}

namespace {

namespace platform = verdict::platform;

// Waits until the tool has written both process ids, or a while has passed.
void wait_for_the_tool() {
    auto const file = platform::env_native("HAZARD_PIDS");
    if (!file) {
        return;
    }
    for (int wait = 0; wait < 2000; ++wait) {
        std::ifstream pids{std::filesystem::path(*file)};
        std::string first;
        std::string second;
        if (pids >> first >> second) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void holds_a_tool_tree() {
    auto const home = intake::make_home().VERDICT_OK;
    ToolCommand command = build_home_fixture(home.path());
    command.append({"new-alarm", "test-id", "+1h"});
    auto const ran = command.run();
    VERDICT_ASSERT(ran.ok(), ran.error());
}

void crash_now() {
    std::cout << "before the crash\n";
    // Not the null address itself, which the undefined-behaviour sanitizer would catch first.
    int* volatile nowhere = reinterpret_cast<int*>(std::uintptr_t{16});
    *nowhere = 1;
}

void crashes_by_invalid_access() {
    wait_for_the_tool();
    crash_now();
}

// Deep enough for any stack: each frame keeps a block of its own.
int recurse(int depth) {
    volatile char block[1024];
    block[0] = static_cast<char>(depth);
    return depth > (1 << 30) ? block[0] : recurse(depth + 1) + block[0];
}

void overflows_on_a_capturing_thread() {
    wait_for_the_tool();
    std::cout << "before the overflow\n";
    auto helper = verdict::capturing_thread([] { std::cout << recurse(0); });
    helper.join();
}

// Crashes inside a step on its home, which holds the home's lock: once the tool runs, a helper
// sends the case's thread SIGSEGV while it writes a large file there.
void crashes_holding_its_home() {
    auto const home = intake::make_home().VERDICT_OK;
    wait_for_the_tool();
    std::string const bytes(std::size_t{16} << 20, 'x');
    // Kept for good: the crash may come before this frame is left.
    static std::atomic<bool> writing{false};
    if (!platform::crash_calling_thread_once(writing)) {
        return;
    }
    writing = true;
    for (;;) {
        (void)intake::write_file(home.path() / "large", bytes);
    }
}

// Milliseconds from a setting, 0 when it is not set.
int setting_ms(const char* name) {
    auto const value = platform::env_text(name);
    return value.is_set() ? std::stoi(value.value) : 0;
}

// HAZARD_CRASHING names a file made once the tool runs, HAZARD_CRASH_AFTER_US microseconds before
// the crash: the test sends a signal when it sees the file.
void crashes_when_the_file_is_made() {
    wait_for_the_tool();
    if (auto const file = platform::env_native("HAZARD_CRASHING")) {
        std::ofstream{std::filesystem::path(*file)} << "crashing\n";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(setting_ms("HAZARD_CRASH_AFTER_US")));
    crash_now();
}

// After HAZARD_LOCK_AFTER_MS milliseconds, takes standard output's lock and keeps it: the case
// goes past its time limit holding it.
void hangs_holding_the_output_lock() {
    std::this_thread::sleep_for(std::chrono::milliseconds(setting_ms("HAZARD_LOCK_AFTER_MS")));
    platform::hold_standard_output_lock();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void crashes_holding_the_allocator() {
    wait_for_the_tool();
    allocation_lock().lock();
    int* volatile nowhere = reinterpret_cast<int*>(std::uintptr_t{16});
    *nowhere = 1;
}

void terminates() {
    wait_for_the_tool();
    std::cout << "before terminate\n";
    std::terminate();
}

void throws_from_a_plain_thread() {
    wait_for_the_tool();
    std::thread([] { throw std::runtime_error("escaped its thread"); }).join();
}

void fails_on_a_helper_thread() {
    bool after_join = false;
    auto helper = verdict::capturing_thread([] {
        std::cout << "on the helper\n";
        VERDICT_ASSERT(1 + 1 == 3, "the helper's check failed");
    });
    helper.join();
    after_join = true;
    VERDICT_ASSERT(!after_join, "the case went on after its helper failed");
}

void fails_after_a_helper_joined_as_a_plain_thread() {
    // Held as a plain std::thread, whose join cannot fail: the case fails when it ends.
    std::thread helper =
        verdict::capturing_thread([] { VERDICT_ASSERT(false, "the plain helper's check failed"); });
    helper.join();
    std::cout << "the case went on to its end\n";
}

std::atomic<bool> sleeper_running{false};

void checks_on_a_plain_thread() {
    // With HAZARD_WITH_SLEEPER set, sleeps_a_while runs beside it: the check waits for it (ten
    // seconds at most), however slow the machine is to start it.
    if (platform::env_native("HAZARD_WITH_SLEEPER")) {
        for (int wait = 0; wait < 10000 && !sleeper_running; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::thread plain([] { VERDICT_CHECK_EQ(3, 4); });
    plain.join();
}

void asserts_on_a_plain_thread() {
    std::thread plain([] {
        try {
            VERDICT_ASSERT(false, "asserted on a plain thread");
        } catch (const verdict::AssertionFailure&) {
            // Caught where it was raised: the case must fail all the same.
        }
    });
    plain.join();
}

void sleeps_a_while() {
    sleeper_running = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Set once the thread_local object below has checked, as its case's thread ended.
std::atomic<bool> thread_end_checked{false};
std::atomic<int> thread_end_waiters{0};

struct ChecksWhenItsThreadEnds {
    ~ChecksWhenItsThreadEnds() {
        VERDICT_CHECK_EQ(5, 6);
        thread_end_checked = true;
    }
};

// With HAZARD_THREAD_END_WAITERS set to N, waits (ten seconds at most) until N cases that wait
// for a thread's end run beside the caller.
void wait_for_thread_end_waiters() {
    auto const waiters = platform::env_native("HAZARD_THREAD_END_WAITERS");
    int const wanted = waiters ? std::stoi(*waiters) : 0;
    for (int wait = 0; wait < 10000 && thread_end_waiters < wanted; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void fails_as_its_thread_ends() {
    thread_local ChecksWhenItsThreadEnds const checker;
    wait_for_thread_end_waiters();
    std::cout << "the body itself passes\n";
}

// The thread it starts checks as it ends, after its body has returned.
void fails_as_its_helper_ends() {
    wait_for_thread_end_waiters();
    auto helper = verdict::capturing_thread([] {
        thread_local ChecksWhenItsThreadEnds const checker;
        std::cout << "the helper's body passes\n";
    });
    helper.join();
    std::cout << "the case went on after the join\n";
}

void fails_as_its_plain_helper_ends() {
    wait_for_thread_end_waiters();
    std::thread helper = verdict::capturing_thread([] {
        thread_local ChecksWhenItsThreadEnds const checker;
        std::cout << "the helper's body passes\n";
    });
    helper.join();
    std::cout << "the case went on to its end\n";
}

// Waits (ten seconds at most) until the flag is set.
void wait_until(const std::atomic<bool>& flag) {
    for (int wait = 0; wait < 10000 && !flag; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::atomic<bool> next_case_started{false};
std::atomic<bool> case_body_ended{false};
std::atomic<bool> left_thread_checked{false};

// The thread it leaves running checks once the case after it has started: with one worker,
// after this case's result was reported.
void leaves_a_thread_failing_after_its_result() {
    verdict::capturing_thread([] {
        wait_until(next_case_started);
        VERDICT_CHECK_EQ(9, 10);
        left_thread_checked = true;
    }).detach();
}

void waits_for_the_left_thread() {
    next_case_started = true;
    wait_until(left_thread_checked);
}

// The thread it leaves running checks once the case has ended, before its result is reported:
// the work its worker does after sending the result waits for that check.
void leaves_a_thread_failing_before_its_result() {
    verdict::on_thread_exit([] {
        case_body_ended = true;
        wait_until(left_thread_checked);
    });
    verdict::capturing_thread([] {
        wait_until(case_body_ended);
        VERDICT_CHECK_EQ(9, 10);
        left_thread_checked = true;
    }).detach();
}

void waits_for_a_thread_end() {
    ++thread_end_waiters;
    for (int wait = 0; wait < 10000 && !thread_end_checked; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void exits() {
    wait_for_the_tool();
    std::cout << "before exit\n";
    std::exit(0);
}

#if HAZARDS_QUICK_EXIT
void quick_exits() {
    wait_for_the_tool();
    std::cout << "before quick_exit\n";
    std::quick_exit(0);
}
#endif

std::atomic<bool> another_printed{false};

void prints_and_waits() {
    std::cout << "waiting for the end\n";
    another_printed = true;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void crashes_when_another_printed() {
    while (!another_printed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    crash_now();
}

void crashes_holding_the_output_lock() {
    wait_for_the_tool();
    // Standard output's lock is taken for the write and held when the text turns out to be
    // nowhere: whatever flushes standard output now waits for good.
    const char* volatile nowhere = reinterpret_cast<const char*>(std::uintptr_t{16});
    std::printf("%d %s\n", 1, nowhere);
}

void prints_until_the_end() {
    for (;;) {
        std::cout << "still printing\n";
        std::cerr << "still printing\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void fails_at_once() {
    wait_for_the_tool();
    VERDICT_ASSERT(false, "failed at once");
}

void exhausts_memory() {
    // As an allocation the system refuses does (the sanitizers would stop the process at a real
    // one instead).
    throw std::bad_alloc();
}

std::vector<verdict::Case> cases() {
    std::vector<verdict::Case> all;
    all.push_back(verdict::test("asserts_on_a_plain_thread", asserts_on_a_plain_thread));
    all.push_back(verdict::test("checks_on_a_plain_thread", checks_on_a_plain_thread));
    all.push_back(verdict::test("crashes_by_invalid_access", crashes_by_invalid_access));
    all.push_back(verdict::test("crashes_holding_its_home", crashes_holding_its_home));
    all.push_back(verdict::test("crashes_holding_the_allocator", crashes_holding_the_allocator));
    all.push_back(
        verdict::test("crashes_holding_the_output_lock", crashes_holding_the_output_lock));
    all.push_back(verdict::test("crashes_when_another_printed", crashes_when_another_printed));
    all.push_back(verdict::test("crashes_when_the_file_is_made", crashes_when_the_file_is_made));
    all.push_back(verdict::test("exhausts_memory", exhausts_memory));
    all.push_back(verdict::test("exits", exits));
    all.push_back(verdict::test("fails_after_a_helper_joined_as_a_plain_thread",
                                fails_after_a_helper_joined_as_a_plain_thread));
    all.push_back(verdict::test("fails_as_its_helper_ends", fails_as_its_helper_ends));
    all.push_back(verdict::test("fails_as_its_plain_helper_ends", fails_as_its_plain_helper_ends));
    all.push_back(verdict::test("fails_as_its_thread_ends", fails_as_its_thread_ends));
    all.push_back(verdict::test("fails_at_once", fails_at_once));
    all.push_back(verdict::test("fails_on_a_helper_thread", fails_on_a_helper_thread));
    all.push_back(verdict::test("hangs_holding_the_output_lock", hangs_holding_the_output_lock));
    all.push_back(verdict::test("holds_a_tool_tree", holds_a_tool_tree));
    all.push_back(verdict::test("leaves_a_thread_failing_after_its_result",
                                leaves_a_thread_failing_after_its_result));
    all.push_back(verdict::test("leaves_a_thread_failing_before_its_result",
                                leaves_a_thread_failing_before_its_result));
    // Forty cases that make their homes and run the tool at once (a quick one, there), for the
    // tests that interrupt a run at any early moment: "makes_a_home_00" to "makes_a_home_39".
    for (int i = 0; i < 40; ++i) {
        all.push_back(
            verdict::test("makes_a_home_" + std::string(1, char('0' + i / 10)) + char('0' + i % 10),
                          holds_a_tool_tree));
    }
    all.push_back(
        verdict::test("overflows_on_a_capturing_thread", overflows_on_a_capturing_thread));
    all.push_back(verdict::test("passes", [] {}));
    all.push_back(verdict::test("prints_and_waits", prints_and_waits));
    all.push_back(verdict::test("prints_until_the_end", prints_until_the_end));
#if HAZARDS_QUICK_EXIT
    all.push_back(verdict::test("quick_exits", quick_exits));
#endif
    all.push_back(verdict::test("sleeps_a_while", sleeps_a_while));
    all.push_back(verdict::test("terminates", terminates));
    all.push_back(verdict::test("throws_from_a_plain_thread", throws_from_a_plain_thread));
    all.push_back(verdict::test("waits_for_a_thread_end", waits_for_a_thread_end));
    all.push_back(verdict::test("waits_for_a_thread_end_too", waits_for_a_thread_end));
    all.push_back(verdict::test("waits_for_the_left_thread", waits_for_the_left_thread));
    all.push_back(verdict::test("waits_its_turn", [] {}));
    return all;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    return verdict::suite_entry(argc, argv, cases());
}
