#pragma once

// How the checks show a value in a failure report: text quoted, numbers as numbers, ranges
// element by element, anything with an `operator<<` for std::ostream through it, and anything
// else by its type and size. Give a type of your own an `operator<<` to have it shown.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace verdict {

namespace detail {

std::string readable_type_name(const std::type_info& type);
std::string quoted_text(std::string_view text);
std::string shortest_decimal(double value);
// "TYPE(VALUE)" for an enumerator, "<TYPE, N bytes>" for a value that cannot be shown.
std::string enum_text(const std::type_info& type, const std::string& value);
std::string opaque_text(const std::type_info& type, std::size_t size);
// What `write` puts in a std::ostream, as text. The string stream is the library's, so that
// a suite's source neither includes nor instantiates one.
std::string streamed_text(void (*write)(std::ostream& out, const void* value), const void* value);

template <class T>
void write_value(std::ostream& out, const void* value) {
    out << *static_cast<const T*>(value);
}

// The value's address, also for a type with an operator& of its own.
template <class T>
const void* address_of(const T& value) noexcept {
    return &reinterpret_cast<const char&>(value);
}

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
    out << value;
};
template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;
template <class T>
concept Iterable = requires(const T& range) {
    std::begin(range);
    std::end(range);
};

} // namespace detail

template <class T>
std::string show(const T& value) {
    using namespace detail;
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return "nullptr";
    } else if constexpr (std::is_same_v<T, char>) {
        std::string text = quoted_text(std::string_view(&value, 1));
        text.front() = text.back() = '\'';
        return text;
    } else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>) {
        return std::to_string(static_cast<int>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return shortest_decimal(static_cast<double>(value));
    } else if constexpr (std::is_pointer_v<T> && TextLike<T>) {
        return value == nullptr ? "nullptr" : quoted_text(std::string_view(value));
    } else if constexpr (TextLike<T>) {
        return quoted_text(std::string_view(value));
    } else if constexpr (std::is_enum_v<T> && !Streamable<T>) {
        return enum_text(typeid(T), std::to_string(static_cast<std::underlying_type_t<T>>(value)));
    } else if constexpr (Streamable<T>) {
        return streamed_text(&write_value<T>, address_of(value));
    } else if constexpr (Iterable<T>) {
        constexpr std::size_t shown = 32;
        std::string text = "{";
        std::size_t count = 0;
        for (auto const& element : value) {
            if (count == shown) {
                text += ", ...";
                break;
            }
            text += count++ == 0 ? "" : ", ";
            text += show(element);
        }
        text += '}';
        return text;
    } else {
        return opaque_text(typeid(T), sizeof(T));
    }
}

} // namespace verdict
