#pragma once

// Everything a suite on the verdict runner uses. Link verdict::main, which supplies `main`.
//
//     #include <verdict/verdict.hpp>
//
//     VERDICT_TEST("adds") { VERDICT_ASSERT_EQ(1 + 1, 2); }
//
// Registration: VERDICT_TEST, VERDICT_TEST_F, VERDICT_TEST_P, VERDICT_BENCH and verdict::marks()
// (runner/registry.hpp). Checks: VERDICT_ASSERT, VERDICT_CHECK, their _EQ, _NE, _LT, _LE, _GT,
// _GE, _NEAR, _THROWS and _NO_THROW forms, VERDICT_CONTEXT and `result.VERDICT_OK`
// (runner/checks.hpp, runner/failure.hpp). Threads of a case: verdict::capturing_thread
// (runner/capture.hpp). Benchmarks: verdict::Bencher and verdict::black_box (runner/bench.hpp).
// A suite may also hand the runner a table of its own by defining verdict::suite_cases()
// (runner/case.hpp).

#include "runner/bench.hpp"
#include "runner/capture.hpp"
#include "runner/case.hpp"
#include "runner/checks.hpp"
#include "runner/failure.hpp"
#include "runner/registry.hpp"
