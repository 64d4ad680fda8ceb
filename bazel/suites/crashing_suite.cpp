// A suite whose run dies: one case aborts the process, so the Bazel test must end as a crash.
#include <verdict/verdict.hpp>

#include <cstdlib>

VERDICT_TEST("crash::aborts") {
    std::abort();
}
