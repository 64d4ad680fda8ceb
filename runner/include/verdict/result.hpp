#pragma once

#include "verdict/io_error.hpp"
#include "verdict/source_position.hpp"

#include <utility>
#include <variant>

namespace verdict {

// A value or the error that prevented it; for operations whose failure the caller must handle.
template <class T, class E = IoError>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    // The value; an error fails the running case with the error's text, reported at `where`.
    // Defined with the failure machinery (failure.hpp), which is what VERDICT_OK expands to.
    T or_fail(SourcePosition where) &&;
    T or_fail(SourcePosition where) const&;

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    void value() const noexcept {}

    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

    void or_fail(SourcePosition where) const;

private:
    E error_{};
    bool failed_ = false;
};

} // namespace verdict
