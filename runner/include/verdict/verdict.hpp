#pragma once

// Everything a suite on the verdict runner uses. Link verdict::main, which supplies `main`.
//
//     #include <verdict/verdict.hpp>
//
//     VERDICT_TEST("adds") { VERDICT_ASSERT_EQ(1 + 1, 2); }
//
// Registration: VERDICT_TEST, VERDICT_TEST_F, VERDICT_TEST_P, VERDICT_TEST_T, VERDICT_BENCH,
// VERDICT_SECTION inside a case, and verdict::marks() (verdict/registry.hpp, verdict/marks.hpp);
// VERDICT_SKIP ends a case as ignored at run time (verdict/skip.hpp). Checks: VERDICT_ASSERT,
// VERDICT_CHECK, their _EQ, _NE, _LT, _LE, _GT, _GE, _NEAR, _THROWS and _NO_THROW forms and
// VERDICT_CONTEXT (verdict/checks.hpp), values shown by verdict::show (verdict/show.hpp), and
// `result.VERDICT_OK` (verdict/failure.hpp, verdict/result.hpp). Threads of a case:
// verdict::capturing_thread (verdict/threads.hpp). Benchmarks: verdict::Bencher and
// verdict::black_box (verdict/bencher.hpp). A suite may also hand the runner a table of its own by
// defining verdict::suite_cases() (verdict/case.hpp).
// Matchers, VERDICT_ASSERT_THAT and VERDICT_CHECK_THAT are in a header of their own,
// <verdict/matchers.hpp>, which this one does not include.
//
// The headers in verdict/detail/ are what the macros expand to: not for a suite to name, and
// subject to change.

// Said before anything else: below C++20 the headers would fail deep inside, in the words of
// the first construct the compiler does not know. MSVC keeps __cplusplus at 199711L unless told
// otherwise, and gives the language in _MSVC_LANG.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) <= 201703L
#error "verdict needs C++20: compile with -std=c++20 (/std:c++20), as linking verdict::main does"
#endif

#include "verdict/bencher.hpp"
#include "verdict/case.hpp"
#include "verdict/checks.hpp"
#include "verdict/failure.hpp"
#include "verdict/marks.hpp"
#include "verdict/registry.hpp"
#include "verdict/result.hpp"
#include "verdict/show.hpp"
#include "verdict/skip.hpp"
#include "verdict/threads.hpp"
