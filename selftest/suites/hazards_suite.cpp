// A suite for the runner's own tests whose cases end the process, or fail, while other cases run
// a tool with a child of its own: the tests send it signals, let it crash or stop early, and
// check that no tool process and no home outlives it. The tool is whatever VERDICT_TOOL_quill
// names (the fake tool, set to sleep); HAZARD_PIDS names the file it writes its process ids to,
// which the crashing cases wait for, so that the tool runs when they crash.
#include "new_alarm_intake.hpp"

#include "runner/capture.hpp"
#include "runner/failure.hpp"
#include "runner/platform/platform.hpp"
#include "runner/run.hpp"

#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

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

void crashes_by_null_dereference() {
    wait_for_the_tool();
    std::cout << "before the crash\n";
    int* volatile nowhere = nullptr;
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

void fails_on_a_detached_helper_thread() {
    std::atomic<bool> done{false};
    auto helper = verdict::capturing_thread([&] {
        struct Done {
            std::atomic<bool>& done;
            ~Done() { done = true; }
        } const mark{done};
        VERDICT_ASSERT(false, "the detached helper's check failed");
    });
    helper.detach();
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void fails_at_once() {
    wait_for_the_tool();
    VERDICT_ASSERT(false, "failed at once");
}

void exhausts_memory() {
    std::string const huge(std::size_t{1} << 60, 'x');
    std::cout << huge.size();
}

std::vector<verdict::Case> cases() {
    return {
        verdict::test("crashes_by_null_dereference", crashes_by_null_dereference),
        verdict::test("exhausts_memory", exhausts_memory),
        verdict::test("fails_at_once", fails_at_once),
        verdict::test("fails_on_a_detached_helper_thread", fails_on_a_detached_helper_thread),
        verdict::test("fails_on_a_helper_thread", fails_on_a_helper_thread),
        verdict::test("holds_a_tool_tree", holds_a_tool_tree),
        verdict::test("passes", [] {}),
        verdict::test("terminates", terminates),
        verdict::test("throws_from_a_plain_thread", throws_from_a_plain_thread),
    };
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    return verdict::suite_entry(argc, argv, cases());
}
