// The cases of many_cases as GoogleTest cases, all in one process: MANY_CASES_COUNT cases
// (default 1000) named case_000000 on, each doing the work of one case of many_cases
// (bench/work.hpp), then printing MANY_CASES_PRINT_BYTES bytes to standard output (default 0),
// which GoogleTest leaves uncaptured. GoogleTest's own sharding (GTEST_TOTAL_SHARDS,
// GTEST_SHARD_INDEX) splits them across processes.
#include "bench/work.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

class Worker : public testing::Test {
public:
    Worker(const bench::Work& work, const std::string& printed) : work_(work), printed_(printed) {}
    void TestBody() override {
        work_.run();
        if (!printed_.empty()) {
            std::cout << printed_;
        }
    }

private:
    const bench::Work& work_;
    const std::string& printed_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto const count = bench::setting("MANY_CASES_COUNT", 1000);
    static auto const work = bench::Work::from_settings();
    static std::string const printed(bench::setting("MANY_CASES_PRINT_BYTES", 0), 'x');
    for (unsigned long long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "case_%06llu", i);
        testing::RegisterTest("many", name, nullptr, nullptr, __FILE__, __LINE__,
                              []() -> testing::Test* { return new Worker(work, printed); });
    }
    return RUN_ALL_TESTS();
}
