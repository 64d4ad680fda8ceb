#include "runner/case.hpp"
#include "runner/failure.hpp"

void adds() { VERDICT_ASSERT(1 + 1 == 2, "arithmetic is off"); }

std::vector<verdict::Case> verdict::suite_cases() {
    return {verdict::test("adds", adds).at(4, 6), verdict::test("a name; with [odd] parts::x", adds)};
}
