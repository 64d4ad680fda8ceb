// A suite of many small passing cases, for measuring the runner itself: MANY_CASES_COUNT cases
// (default 1000), each spending MANY_CASES_WORK_US microseconds of its thread's processor time
// (default 0) and printing MANY_CASES_PRINT_BYTES bytes to standard output (default 0), then its
// own name MANY_CASES_NAME_LINES times, a line each (default 0).
#include "runner/case.hpp"
#include "runner/platform/platform.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

unsigned long long setting(std::string_view name, unsigned long long fallback) {
    auto const value = verdict::platform::env_text(name);
    return value.is_set() ? std::stoull(value.value) : fallback;
}

void one_case(std::chrono::microseconds work, const std::string& printed,
              const std::string& name_line, unsigned long long name_lines) {
    auto const start = verdict::platform::thread_cpu_time();
    while (verdict::platform::thread_cpu_time() - start < work) {
    }
    if (!printed.empty()) {
        std::cout << printed;
    }
    for (unsigned long long i = 0; i < name_lines; ++i) {
        std::cout << name_line;
    }
}

} // namespace

std::vector<verdict::Case> verdict::suite_cases() {
    auto const count = setting("MANY_CASES_COUNT", 1000);
    auto const work = std::chrono::microseconds(setting("MANY_CASES_WORK_US", 0));
    std::string const printed(setting("MANY_CASES_PRINT_BYTES", 0), 'x');
    auto const name_lines = setting("MANY_CASES_NAME_LINES", 0);
    std::vector<verdict::Case> cases;
    cases.reserve(count);
    for (unsigned long long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "case_%06llu", i);
        std::string const name_line = std::string(name) + "\n";
        cases.push_back(verdict::test(name, [work, printed, name_line, name_lines] {
            one_case(work, printed, name_line, name_lines);
        }));
    }
    return cases;
}
