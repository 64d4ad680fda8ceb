#pragma once

// How the checks show a value in a failure report: text quoted, a character as a character
// literal, numbers as numbers (floating point as the shortest text that reads back the same),
// enumerators by their type and underlying value, pairs and tuples in parentheses, optionals as
// `nullopt` or their value, variants as the value they hold, durations with their unit, paths
// quoted, ranges element by element (maps as their pairs), anything with an `operator<<` for
// std::ostream through it, and anything else by its type and size.
//
// A function `std::string verdict_show(const T&)` found by argument-dependent lookup (declared
// in T's namespace) shows a T, before all of these:
//
//     namespace shop {
//     struct Price { long cents; };
//     std::string verdict_show(const Price& price) { return std::to_string(price.cents) + "c"; }
//     }
//
// The standard types are recognised by what they offer, so that this header includes none of
// <chrono>, <filesystem> or <tuple> for them (<optional> the runner's headers include anyway).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace verdict {

template <class T>
std::string show(const T& value);

namespace detail {

std::string readable_type_name(const std::type_info& type);
std::string quoted_text(std::string_view text);
// 'c', escaped as in C++: '\'', '\n', '"'.
std::string character_literal(char value);
std::string shortest_decimal(double value);
std::string shortest_decimal(float value);
// The count of a duration with its unit: "250ms", or "3[1/50]s" for an unnamed one.
std::string duration_text(std::string count, std::intmax_t num, std::intmax_t den);
// The parts with the separator between each two.
std::string joined_text(const std::string* parts, std::size_t count, std::string_view separator);
// The parts one after another. Texts are joined by appending, not with a literal + a string,
// on which g++ 12 at -O2 warns falsely (-Wrestrict) in a suite's build.
template <class... Parts>
std::string concat(const Parts&... parts) {
    std::string text;
    ((text += parts), ...);
    return text;
}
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

template <class T>
concept ShownByUser = requires(const T& value) {
    std::string(verdict_show(value));
};
// std::filesystem::path and its like: a range of paths, shown as one quoted text.
template <class T>
concept PathLike = requires(const T& value) {
    value.native();
    value.string();
    value.filename();
    value.has_root_path();
};
template <class T>
concept DurationLike = requires(const T& value) {
    typename T::rep;
    T::period::num;
    T::period::den;
    value.count();
};
template <class T>
concept OptionalLike = requires(const T& value) {
    typename T::value_type;
    value.has_value();
    *value;
    std::declval<T&>().reset();
};
template <class T>
concept VariantLike = requires(const T& value) {
    value.index();
    value.valueless_by_exception();
};
template <class T>
concept TupleLike = requires {
    std::tuple_size<T>::value;
};

template <class T, std::size_t... I>
std::string tuple_text(const T& value, std::index_sequence<I...>) {
    std::string const parts[] = {std::string(), show(get<I>(value))...};
    return concat("(", joined_text(parts + 1, sizeof...(I), ", "), ")");
}

} // namespace detail

template <class T>
std::string show(const T& value) {
    using namespace detail;
    if constexpr (ShownByUser<T>) {
        return std::string(verdict_show(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return "nullptr";
    } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
        return "nullopt";
    } else if constexpr (std::is_same_v<T, char>) {
        return character_literal(value);
    } else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>) {
        return std::to_string(static_cast<int>(value));
    } else if constexpr (std::is_same_v<T, float>) {
        return shortest_decimal(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return shortest_decimal(static_cast<double>(value));
    } else if constexpr (std::is_pointer_v<T> && TextLike<T>) {
        return value == nullptr ? "nullptr" : quoted_text(std::string_view(value));
    } else if constexpr (TextLike<T>) {
        return quoted_text(std::string_view(value));
    } else if constexpr (std::is_enum_v<T> && !Streamable<T>) {
        return enum_text(typeid(T), std::to_string(static_cast<std::underlying_type_t<T>>(value)));
    } else if constexpr (PathLike<T>) {
        return quoted_text(value.string());
    } else if constexpr (DurationLike<T>) {
        return duration_text(show(value.count()), T::period::num, T::period::den);
    } else if constexpr (Streamable<T>) {
        return streamed_text(&write_value<T>, address_of(value));
    } else if constexpr (OptionalLike<T>) {
        return value.has_value() ? show(*value) : "nullopt";
    } else if constexpr (VariantLike<T>) {
        if (value.valueless_by_exception()) {
            return "valueless";
        }
        return visit([](const auto& held) { return show(held); }, value);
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
    } else if constexpr (TupleLike<T>) {
        return tuple_text(value, std::make_index_sequence<std::tuple_size<T>::value>());
    } else {
        return opaque_text(typeid(T), sizeof(T));
    }
}

} // namespace verdict
