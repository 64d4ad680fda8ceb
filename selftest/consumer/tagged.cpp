// clang-format off
#include <verdict/verdict.hpp>
#include <cstdlib>
#include <string>
// The runner's tests check the positions of these registrations: the layout stays as it is.
VERDICT_TEST("db::reads", verdict::marks().tags("db")) {}
VERDICT_TEST("db::writes", verdict::marks().tags("db", "slow")) {}
VERDICT_TEST("skip::at_run_time") { if (std::getenv("CONSUMER_FAIL") == nullptr) { VERDICT_SKIP("no device here"); } }
VERDICT_TEST_T("typed", int, std::string) { VERDICT_ASSERT(TestType() == TestType(), "equal to itself"); }
VERDICT_TEST("sections") { int n = 0; VERDICT_SECTION("one") { ++n; } VERDICT_SECTION("two") { ++n; } VERDICT_ASSERT_EQ(n, 1); }
// clang-format on
