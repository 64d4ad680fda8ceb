// AB_CASES passing cases (default 1000), each doing nothing or, with AB_HELPER=1, starting a
// plain std::thread that does nothing and joining it: what a case and a case's helper thread
// cost the runner, measured against another build of it.
#include <verdict/verdict.hpp>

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
    std::vector<verdict::Case> cases;
    cases.reserve(count);
    for (unsigned long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "case_%06lu", i);
        if (helper) {
            cases.push_back(verdict::test(name, [] { std::thread([] {}).join(); }));
        } else {
            cases.push_back(verdict::test(name, [] {}));
        }
    }
    return cases;
}
