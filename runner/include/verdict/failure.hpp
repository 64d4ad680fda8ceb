#pragma once

// How a case fails: a failed check raises an AssertionFailure, which the runner catches where
// the case ends.
//
//     VERDICT_ASSERT(queue.empty(), "left over: " + std::to_string(queue.size()));
//     auto file = open_log(path).VERDICT_OK; // the value, or the case fails with the error

#include "verdict/io_error.hpp"
#include "verdict/result.hpp"
#include "verdict/source_position.hpp"

#include <any>
#include <string>
#include <utility>

namespace verdict {

// What a failed check throws. The runner catches it at the case boundary; it is not a
// std::exception, so a case's own `catch (const std::exception&)` does not swallow it.
class AssertionFailure {
public:
    AssertionFailure(std::any payload, SourcePosition where)
        : payload_(std::move(payload)), where_(where) {}

    const std::any& payload() const noexcept { return payload_; }
    SourcePosition where() const noexcept { return where_; }
    // The payload when it is text, else null.
    const std::string* message() const noexcept;

private:
    std::any payload_;
    SourcePosition where_;
};

// Fails the running case with the message, reported at `where`, as a failed VERDICT_ASSERT does.
[[noreturn]] void raise_failure(std::string message, SourcePosition where);
[[noreturn]] void raise_failure(const char* message, SourcePosition where);

// The text a case fails with when a required result holds an error.
std::string unexpected_error_text(const IoError& error);

namespace detail {
inline std::string failure_text(const IoError& error) {
    return unexpected_error_text(error);
}
inline std::string failure_text(std::string message) {
    return message;
}
} // namespace detail

template <class T, class E>
T Result<T, E>::or_fail(SourcePosition where) && {
    if (!ok()) {
        raise_failure(detail::failure_text(error()), where);
    }
    return std::move(*this).value();
}

template <class T, class E>
T Result<T, E>::or_fail(SourcePosition where) const& {
    if (!ok()) {
        raise_failure(detail::failure_text(error()), where);
    }
    return value();
}

template <class E>
void Result<void, E>::or_fail(SourcePosition where) const {
    if (!ok()) {
        raise_failure(detail::failure_text(error()), where);
    }
}

} // namespace verdict

// Written after a result as if it were a member, `create_directories(dir).VERDICT_OK;`: the
// result's value, or a failure with its error's text.
#define VERDICT_OK or_fail(::verdict::SourceHere::current())
