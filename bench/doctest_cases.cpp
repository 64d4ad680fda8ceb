// The cases of many_cases as doctest cases, all in one process: MANY_CASES_COUNT cases (default
// 1000) named case_000000 on, each doing the work of one case of many_cases (bench/work.hpp),
// registered at run time, one at a "line" of its own so that doctest keeps them apart. Run by
// start_shards, a copy registers only its shard's cases (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX:
// every Nth from the index on), as a build system's filter would select them.
#define DOCTEST_CONFIG_IMPLEMENT
#include "bench/work.hpp"

#include <doctest/doctest.h>

#include <cstdio>
#include <deque>
#include <string>

namespace {

bench::Work const& work() {
    static bench::Work const made = bench::Work::from_settings();
    return made;
}

void one_case() {
    work().run();
}

} // namespace

int main(int argc, char** argv) {
    auto const count = bench::setting("MANY_CASES_COUNT", 1000);
    auto const shards = bench::setting("GTEST_TOTAL_SHARDS", 1);
    auto const index = bench::setting("GTEST_SHARD_INDEX", 0);
    work();
    // doctest keeps the names' addresses.
    static std::deque<std::string> names;
    for (unsigned long long i = index; i < count; i += shards) {
        char name[32];
        std::snprintf(name, sizeof name, "case_%06llu", i);
        names.emplace_back(name);
        doctest::detail::regTest(
            doctest::detail::TestCase(one_case, __FILE__, static_cast<unsigned>(i + 1),
                                      doctest_detail_test_suite_ns::getCurrentTestSuite()) *
            names.back().c_str());
    }
    doctest::Context context(argc, argv);
    return context.run();
}
