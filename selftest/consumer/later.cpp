// A second suite, which the package check first leaves unbuilt: CTest then runs the first
// suite's cases and shows this one as a failing test that says it is not built.
#include <verdict/verdict.hpp>

VERDICT_TEST("later::runs") {}
