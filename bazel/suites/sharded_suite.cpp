// The suite the sharded Bazel test runs: enough cases to spread over three shards, one left out
// with a reason, and one that fails only when the run asks for it
// (--test_env=SHARDED_SUITE_FAIL=1), to show a failing shard.
#include <verdict/verdict.hpp>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

VERDICT_TEST("arithmetic::adds") {
    VERDICT_ASSERT_EQ(2 + 2, 4);
}

VERDICT_TEST("arithmetic::sums_a_range") {
    std::vector<int> const values{1, 2, 3, 4};
    VERDICT_ASSERT_EQ(std::accumulate(values.begin(), values.end(), 0), 10);
}

VERDICT_TEST("text::joins") {
    VERDICT_ASSERT_EQ(std::string("ab") + "cd", "abcd");
}

VERDICT_TEST("text::finds") {
    VERDICT_CHECK_EQ(std::string("shards").find('a'), 2u);
    VERDICT_CHECK_EQ(std::string("shards").find('z'), std::string::npos);
}

struct Row {
    const char* name;
    int value;
    int square;
};
const Row rows[] = {{"one", 1, 1}, {"two", 2, 4}, {"three", 3, 9}};

VERDICT_TEST_P("squares", rows, row) {
    VERDICT_ASSERT_EQ(row.value * row.value, row.square);
}

VERDICT_TEST("network::fetches", verdict::marks().ignored("needs the network")) {
    VERDICT_ASSERT(false, "an ignored case must not run");
}

VERDICT_TEST("environment::fails_when_asked") {
    char const* asked = std::getenv("SHARDED_SUITE_FAIL");
    VERDICT_ASSERT(asked == nullptr || std::string(asked) != "1",
                   "SHARDED_SUITE_FAIL=1 asks this case to fail");
}
