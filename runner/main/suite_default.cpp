// The table of a suite that only registers its cases. It is its own object in the library, so
// that the linker takes it only when the suite defines no verdict::suite_cases() of its own.
#include "verdict/case.hpp"

std::vector<verdict::Case> verdict::suite_cases() {
    return {};
}
