// AB_CASES passing cases (default 1000), each doing nothing, or with AB_HELPER=1 starting a
// plain std::thread that does nothing and joining it, or with AB_WORK_US=N computing for N
// microseconds: what a case, a case's helper thread and a case's time on its worker cost the
// runner, measured against another build of it.
#include <verdict/verdict.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

unsigned long setting(const char* name, unsigned long fallback) {
    char const* const value = std::getenv(name);
    return value != nullptr ? std::stoul(value) : fallback;
}

} // namespace

std::vector<verdict::Case> verdict::suite_cases() {
    auto const count = setting("AB_CASES", 1000);
    bool const helper = setting("AB_HELPER", 0) != 0;
    static auto const work = std::chrono::microseconds(setting("AB_WORK_US", 0));
    std::vector<verdict::Case> cases;
    cases.reserve(count);
    for (unsigned long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "case_%06lu", i);
        if (work.count() > 0) {
            cases.push_back(verdict::test(name, [] {
                // Busy, as a case that computes is: a sleep would leave the processor to others.
                auto const until = std::chrono::steady_clock::now() + work;
                while (std::chrono::steady_clock::now() < until) {
                }
            }));
        } else if (helper) {
            cases.push_back(verdict::test(name, [] { std::thread([] {}).join(); }));
        } else {
            cases.push_back(verdict::test(name, [] {}));
        }
    }
    return cases;
}
