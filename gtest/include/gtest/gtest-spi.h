#pragma once

// Checks of checks: EXPECT_FATAL_FAILURE(statement, substring) and
// EXPECT_NONFATAL_FAILURE(statement, substring) run the statement with its failures caught (not
// recorded in the test), and fail unless it made exactly one failure of that kind whose message
// holds the substring. The _ON_ALL_THREADS forms catch the failures of every thread of the test.

#include "gtest/gtest.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing {
namespace internal {

class FailureCatcher {
public:
    explicit FailureCatcher(bool all_threads);
    FailureCatcher(const FailureCatcher&) = delete;
    FailureCatcher& operator=(const FailureCatcher&) = delete;
    ~FailureCatcher();

    // A failure, with where it was written ("FILE:LINE", or "unknown file").
    void caught(TestPartResult::Type type, const std::string& where, const std::string& message);
    // Empty when exactly one failure of the type, holding the substring, was caught; else the
    // check's failure text.
    std::string check(TestPartResult::Type type, const char* substring) const;

private:
    bool all_threads_;
    const void* record_ = nullptr; // the test's record, for all threads
    FailureCatcher* previous_ = nullptr;
    mutable std::mutex lock_;
    struct Caught {
        TestPartResult::Type type;
        std::string where;
        std::string message;
    };
    std::vector<Caught> caught_;
};

} // namespace internal
} // namespace testing

#define GTEST_FRONT_CATCH_(statement, substring, type, all_threads)                                \
    GTEST_FRONT_UNAMBIGUOUS_                                                                       \
    if (const ::std::string gtest_failure =                                                        \
            [&]() {                                                                                \
                ::testing::internal::FailureCatcher gtest_catcher(all_threads);                    \
                [&]() {                                                                            \
                    statement;                                                                     \
                }();                                                                               \
                return gtest_catcher.check(::testing::TestPartResult::type, (substring));          \
            }();                                                                                   \
        gtest_failure.empty())                                                                     \
        ;                                                                                          \
    else                                                                                           \
        GTEST_NONFATAL_FAILURE_(gtest_failure.c_str())

#define EXPECT_FATAL_FAILURE(statement, substring)                                                 \
    GTEST_FRONT_CATCH_(statement, substring, kFatalFailure, false)
#define EXPECT_NONFATAL_FAILURE(statement, substring)                                              \
    GTEST_FRONT_CATCH_(statement, substring, kNonFatalFailure, false)
#define EXPECT_FATAL_FAILURE_ON_ALL_THREADS(statement, substring)                                  \
    GTEST_FRONT_CATCH_(statement, substring, kFatalFailure, true)
#define EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(statement, substring)                               \
    GTEST_FRONT_CATCH_(statement, substring, kNonFatalFailure, true)
