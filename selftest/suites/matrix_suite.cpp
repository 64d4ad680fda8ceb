// A suite for the fault matrix: each `way::` case meets one fault in its own way of running (on its
// worker, on a capturing thread, on a plain thread, isolated, in a death check's child, while its
// tool runs, in a section, typed, parameterised), and two bystanders run beside it. The test says
// which fault through MATRIX_FAULT; the cases record where they ran in the directory MATRIX_DIR:
// `pids` (the id of every process a victim ran in, one a line), `before_done` (the first
// bystander passed) and `started` (a victim began). Built with MATRIX_GTEST_FRONT, the same faults
// meet a GoogleTest-style test on the GoogleTest front instead: `way.front`, after `way.first` in
// its suite, with the bystanders `matrix.a_before` and `matrix.alongside` in a suite of their own.
#if !MATRIX_GTEST_FRONT
#include "new_alarm_intake.hpp"
#endif

#include "runner/platform/environment.hpp"
#include "runner/platform/for_tests.hpp"

#if MATRIX_GTEST_FRONT
#include <gtest/gtest.h>
#define MATRIX_FAILS(text) ADD_FAILURE() << (text)
#else
#include <verdict/verdict.hpp>
#define MATRIX_FAILS(text) VERDICT_CHECK(false, text)
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;

std::string setting(std::string_view name) {
    auto const value = platform::env_text(name);
    return value.is_set() ? value.value : std::string();
}

fs::path record_dir() {
    auto const dir = platform::env_native("MATRIX_DIR");
    return dir ? fs::path(*dir) : fs::path();
}

void record(const char* file, const std::string& line) {
    if (auto const dir = record_dir(); !dir.empty()) {
        std::ofstream(dir / file, std::ios::app) << line << '\n';
    }
}

bool recorded(const char* file, std::size_t lines = 1) {
    auto const dir = record_dir();
    std::ifstream in(dir / file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        ++count;
    }
    return !dir.empty() && count >= lines;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits for what another case or process does, ten seconds at most.
template <class Done>
void wait_until(Done done) {
    for (int wait = 0; wait < 10000 && !done(); ++wait) {
        sleep_ms(1);
    }
}

// Deep enough for any stack: each frame keeps a block of its own.
int recurse(int depth) {
    volatile char block[1024];
    block[0] = static_cast<char>(depth);
    return depth > (1 << 30) ? block[0] : recurse(depth + 1) + block[0];
}

void crash() {
    std::cerr << "matrix: before the crash" << std::endl;
    // Not the null address itself, which the undefined-behaviour sanitizer would catch first.
    int* volatile nowhere = reinterpret_cast<int*>(std::uintptr_t{16});
    *nowhere = 1;
}

struct FailsWhenDestroyed {
    void touch() {}
    ~FailsWhenDestroyed() noexcept(false) { MATRIX_FAILS("matrix: the check failed late"); }
};

struct AbortsWhenDestroyed {
    void touch() {}
    ~AbortsWhenDestroyed() { std::abort(); }
};

// The fault itself, met on the calling thread.
void meet_fault() {
    std::string const fault = setting("MATRIX_FAULT");
    std::cerr << "matrix: " << fault << std::endl;
    if (fault == "check_early") {
        MATRIX_FAILS("matrix: the check failed early");
    } else if (fault == "check_late") {
        thread_local FailsWhenDestroyed late;
        late.touch();
    } else if (fault == "check_after_result") {
#if MATRIX_GTEST_FRONT
        // GoogleTest has no threads of a test's own: a plain one, left running.
        std::thread([] {
#else
        verdict::capturing_thread([] {
#endif
            sleep_ms(100);
            MATRIX_FAILS("matrix: the check failed after the result");
            record("after_result", "");
        }).detach();
    } else if (fault == "crash") {
        crash();
    } else if (fault == "stack_overflow") {
        std::cerr << recurse(0);
    } else if (fault == "exit") {
        std::exit(3);
    } else if (fault == "quick_exit") {
#if MATRIX_QUICK_EXIT
        std::quick_exit(4);
#endif
    } else if (fault == "abort_at_exit") {
        std::atexit([] { std::abort(); });
    } else if (fault == "abort_in_static_destructor") {
        static AbortsWhenDestroyed aborts;
        aborts.touch();
    } else if (fault == "hang") {
        for (;;) {
            sleep_ms(1000);
        }
    } else if (fault == "hang_holding_output") {
        platform::hold_standard_output_lock();
        for (;;) {
            sleep_ms(1000);
        }
    } else if (fault == "wait") {
        // Until the test interrupts the run; twenty seconds at most.
        sleep_ms(20000);
    } else if (fault == "crash_soon") {
        sleep_ms(std::atoi(setting("MATRIX_CRASH_AFTER_MS").c_str()));
        crash();
    } else if (fault == "print_large") {
        // Past the size at which a kept output waits in a scratch file.
        std::cerr << std::string(std::size_t{256} << 10, 'x') << std::endl;
    }
}

// What every victim does first, in every process it runs in: once `matrix::a_before` is done, so
// that the fault comes after it has passed.
void begin_victim() {
    record("pids", std::to_string(platform::current_process_id()));
    wait_until([] { return recorded("before_done"); });
    sleep_ms(20);
    record("started", "");
}

// The bystander's body: runs until the victim has begun, and, when the victim's check comes
// after its result, until that check has failed: half a second at most for each, since a victim
// whose process could not start never begins, and in a child process that ended the late check
// never comes.
void stay_alongside() {
    auto const wait_a_while_for = [](const char* file) {
        for (int wait = 0; wait < 500 && !recorded(file); ++wait) {
            sleep_ms(1);
        }
    };
    wait_a_while_for("started");
    if (setting("MATRIX_FAULT") == "check_after_result") {
        wait_a_while_for("after_result");
    }
    sleep_ms(20);
}

} // namespace

#if MATRIX_GTEST_FRONT

TEST(matrix, a_before) {
    record("before_done", "");
}

TEST(matrix, alongside) {
    stay_alongside();
}

TEST(way, first) {}

TEST(way, front) {
    begin_victim();
    meet_fault();
}

#else

VERDICT_TEST("matrix::a_before") {
    record("before_done", "");
}

VERDICT_TEST("matrix::alongside") {
    stay_alongside();
}

VERDICT_TEST("way::worker") {
    begin_victim();
    meet_fault();
}

VERDICT_TEST("way::capturing_thread") {
    begin_victim();
    verdict::capturing_thread(meet_fault).join();
}

VERDICT_TEST("way::plain_thread") {
    begin_victim();
    std::thread(meet_fault).join();
}

VERDICT_TEST("way::isolated", verdict::marks().isolated()) {
    begin_victim();
    meet_fault();
}

VERDICT_TEST("way::death_check") {
    begin_victim();
    VERDICT_CHECK_DIES(meet_fault(), "");
}

// The fault comes while the tool runs (the fake tool, set to sleep by the test), from a thread
// of the case's own.
VERDICT_TEST("way::tool") {
    begin_victim();
    auto const home = intake::make_home().VERDICT_OK;
    ToolCommand command = build_home_fixture(home.path());
    command.append({"new-alarm", "test-id", "+1h"});
    auto tool = verdict::capturing_thread([&] {
        auto const ran = command.run();
        VERDICT_ASSERT(ran.ok(), ran.error());
    });
    // The fake tool writes its own id and its background child's once both run.
    wait_until([] { return recorded("tool_pids", 2); });
    meet_fault();
    tool.join();
}

VERDICT_TEST("way::section") {
    begin_victim();
    VERDICT_SECTION("first") {}
    VERDICT_SECTION("second") {
        meet_fault();
    }
}

VERDICT_TEST_T("way::typed", int) {
    begin_victim();
    meet_fault();
}

struct Row {
    const char* name;
};
const Row rows[] = {{"only"}};

VERDICT_TEST_P("way::parameterised", rows, row) {
    (void)row;
    begin_victim();
    meet_fault();
}

#endif
