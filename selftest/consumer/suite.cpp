#include "runner/case.hpp"
#include "runner/failure.hpp"
// clang-format off
void adds() { VERDICT_ASSERT(1 + 1 == 2, "arithmetic is off"); }

std::vector<verdict::Case> verdict::suite_cases() {
    return {verdict::test("adds", adds).at(4, 6), verdict::test("a name; with [odd] parts::x", adds)};
}
// The table gives the line and column where each case is written, and the runner's tests
// check reported positions in this file: its layout stays as it is.
// clang-format on
