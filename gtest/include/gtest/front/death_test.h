#pragma once

// Death tests: the statement runs in a child process (the suite started again, which runs the
// test up to the check), and the check holds when the child's end meets the predicate and its
// standard error matches the regular expression (POSIX extended grammar).

#include <functional>
#include <string>

#define GTEST_HAS_DEATH_TEST 1

namespace testing {

// A child that exited with this code.
class ExitedWithCode {
public:
    explicit ExitedWithCode(int exit_code);
    bool operator()(int exit_status) const;

private:
    int exit_code_;
};

#ifndef _WIN32
// A child that a signal of this number ended.
class KilledBySignal {
public:
    explicit KilledBySignal(int signum);
    bool operator()(int exit_status) const;

private:
    int signum_;
};
#endif

namespace internal {

// The predicate of EXPECT_DEATH: any end but an exit with code 0.
bool ExitedUnsuccessfully(int exit_status);

// Empty when the statement, run in a child, ended it as `predicate` asks (told the status as
// wait() gives it on POSIX, the exit code on Windows) with its standard error matching `regex`;
// else the failure's text. In the child, runs the statement.
std::string death_failure(std::function<void()> statement, const char* statement_text,
                          std::function<bool(int)> predicate, const std::string& regex);

} // namespace internal

} // namespace testing

// The statement's text is taken here, at each macro, before a macro in it (stderr) is expanded.
#define GTEST_FRONT_DEATH_(statement, statement_text, predicate, regex, on_failure)                \
    GTEST_FRONT_THROWS_(::testing::internal::death_failure(GTEST_FRONT_STATEMENT_(statement),      \
                                                           statement_text, predicate, regex),      \
                        on_failure)
#define EXPECT_EXIT(statement, predicate, regex)                                                   \
    GTEST_FRONT_DEATH_(statement, #statement, predicate, regex, GTEST_NONFATAL_FAILURE_)
#define ASSERT_EXIT(statement, predicate, regex)                                                   \
    GTEST_FRONT_DEATH_(statement, #statement, predicate, regex, GTEST_FATAL_FAILURE_)
#define EXPECT_DEATH(statement, regex)                                                             \
    GTEST_FRONT_DEATH_(statement, #statement, ::testing::internal::ExitedUnsuccessfully, regex,    \
                       GTEST_NONFATAL_FAILURE_)
#define ASSERT_DEATH(statement, regex)                                                             \
    GTEST_FRONT_DEATH_(statement, #statement, ::testing::internal::ExitedUnsuccessfully, regex,    \
                       GTEST_FATAL_FAILURE_)
#define EXPECT_DEATH_IF_SUPPORTED(statement, regex)                                                \
    GTEST_FRONT_DEATH_(statement, #statement, ::testing::internal::ExitedUnsuccessfully, regex,    \
                       GTEST_NONFATAL_FAILURE_)
#define ASSERT_DEATH_IF_SUPPORTED(statement, regex)                                                \
    GTEST_FRONT_DEATH_(statement, #statement, ::testing::internal::ExitedUnsuccessfully, regex,    \
                       GTEST_FATAL_FAILURE_)
#ifdef NDEBUG
// Without debugging the statement runs in the test's own process, and need not die.
#define EXPECT_DEBUG_DEATH(statement, regex)                                                       \
    GTEST_FRONT_UNAMBIGUOUS_                                                                       \
    if (true) {                                                                                    \
        statement;                                                                                 \
        static_cast<void>(regex);                                                                  \
    } else                                                                                         \
        ::testing::Message()
#define ASSERT_DEBUG_DEATH(statement, regex) EXPECT_DEBUG_DEATH(statement, regex)
#else
#define EXPECT_DEBUG_DEATH(statement, regex)                                                       \
    GTEST_FRONT_DEATH_(statement, #statement, ::testing::internal::ExitedUnsuccessfully, regex,    \
                       GTEST_NONFATAL_FAILURE_)
#define ASSERT_DEBUG_DEATH(statement, regex)                                                       \
    GTEST_FRONT_DEATH_(statement, #statement, ::testing::internal::ExitedUnsuccessfully, regex,    \
                       GTEST_FATAL_FAILURE_)
#endif
