// The cases of many_cases as GoogleTest cases, all in one process: MANY_CASES_COUNT cases
// (default 1000) named case_000000 on, each spending MANY_CASES_WORK_US microseconds of its
// thread's processor time (default 0).
#include "runner/platform/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

unsigned long long setting(std::string_view name, unsigned long long fallback) {
    auto const value = verdict::platform::env_text(name);
    return value.is_set() ? std::stoull(value.value) : fallback;
}

class Spin : public testing::Test {
public:
    explicit Spin(std::chrono::microseconds work) : work_(work) {}
    void TestBody() override {
        auto const start = verdict::platform::thread_cpu_time();
        while (verdict::platform::thread_cpu_time() - start < work_) {
        }
    }

private:
    std::chrono::microseconds work_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto const count = setting("MANY_CASES_COUNT", 1000);
    auto const work = std::chrono::microseconds(setting("MANY_CASES_WORK_US", 0));
    for (unsigned long long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "case_%06llu", i);
        testing::RegisterTest("many", name, nullptr, nullptr, __FILE__, __LINE__,
                              [work]() -> testing::Test* { return new Spin(work); });
    }
    return RUN_ALL_TESTS();
}
