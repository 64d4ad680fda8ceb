// clang-format off
#include <verdict/verdict.hpp>
#include <vector>
// The runner's tests check the positions of these registrations: the layout stays as it is.
VERDICT_TEST("zeta::last") { VERDICT_ASSERT_EQ(1 + 1, 2); }
VERDICT_TEST("a name; with [odd] parts::x") { VERDICT_CHECK(true, "never shown"); }
VERDICT_TEST_P("rows", (std::vector<int>{1, 2, 3}), n) { VERDICT_ASSERT_GT(n, 0); }
// clang-format on
