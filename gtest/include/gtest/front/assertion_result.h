/*
 * Pairs a check's outcome with optional text that is built up by streaming. Each << formats its
 * value through a fresh Message and appends the result to a string made on first use, so a result
 * without text allocates none. The string has a single owner, so copies duplicate it.
 */
#pragma once

// testing::AssertionResult: whether a check held, with the text that says why not; a predicate
// may return one (AssertionSuccess(), AssertionFailure() << "why").

#include "gtest/front/message.h"

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

namespace testing {

class AssertionResult {
public:
    AssertionResult(const AssertionResult& other)
        : success_(other.success_),
          message_(other.message_ ? new std::string(*other.message_) : nullptr) {}
    // Taking the operand by value makes the copy before anything changes, so self-assignment
    // works; the old text leaves with the parameter.
    AssertionResult& operator=(AssertionResult other) {
        success_ = other.success_;
        message_.swap(other.message_);
        return *this;
    }

    // From anything that converts to bool, other than an AssertionResult.
    template <class T, std::enable_if_t<!std::is_convertible_v<T, AssertionResult>, int> = 0>
    explicit AssertionResult(const T& success) : success_(static_cast<bool>(success)) {}

    explicit operator bool() const { return success_; }
    // Only the outcome flips; the text is carried over unchanged.
    AssertionResult operator!() const {
        AssertionResult negated(!success_);
        if (message_) {
            negated << *message_;
        }
        return negated;
    }

    // The pointer is never null, and later streaming or assignment may invalidate it.
    const char* message() const { return message_ ? message_->c_str() : ""; }
    const char* failure_message() const { return message(); }

    template <class T>
    AssertionResult& operator<<(const T& value) {
        Message text;
        text << value;
        append(text.GetString());
        return *this;
    }
    // std::endl is a template, so the overload above could not deduce its type.
    AssertionResult& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        Message text;
        text << manipulator;
        append(text.GetString());
        return *this;
    }

private:
    void append(const std::string& text) {
        if (!message_) {
            message_.reset(new std::string);
        }
        message_->append(text);
    }

    bool success_;
    std::unique_ptr<std::string> message_;
};

AssertionResult AssertionSuccess();
AssertionResult AssertionFailure();
AssertionResult AssertionFailure(const Message& message);

} // namespace testing
