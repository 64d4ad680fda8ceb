#pragma once

// How values are shown in failure messages: through a PrintTo(const T&, std::ostream*) of the
// type's own (found by argument-dependent lookup), else text, characters, pointers, containers,
// pairs, tuples and optionals in their own forms, else operator<<, else an enumerator's value,
// else the object's bytes. testing::PrintToString(value) gives the text.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace testing {
namespace internal {

// The forms the front writes itself, in the library.
void print_char(int value, unsigned code, bool wide, std::ostream& os);
void print_text(std::string_view text, std::ostream& os);
void print_wide_text(std::wstring_view text, std::ostream& os);
void print_bytes(const unsigned char* bytes, std::size_t count, std::ostream& os);

template <class T>
void UniversalPrint(const T& value, std::ostream* os);

template <class T>
concept Streamable = requires(std::ostream& os, const T& value) {
    os << value;
};

template <class T>
concept Iterable = requires(const T& value) {
    std::begin(value);
    std::end(value);
};

template <class T>
struct IsPairOrTuple : std::false_type {};
template <class A, class B>
struct IsPairOrTuple<std::pair<A, B>> : std::true_type {};
template <class... Types>
struct IsPairOrTuple<std::tuple<Types...>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void print_pointer(T* pointer, std::ostream& os) {
    if (pointer == nullptr) {
        os << "NULL";
    } else if constexpr (std::is_function_v<T>) {
        os << reinterpret_cast<const void*>(pointer);
    } else {
        // Through const void*: a stream takes no volatile pointer, which would show as a bool.
        os << const_cast<const void*>(static_cast<const volatile void*>(pointer));
    }
}

template <class T>
void print_elements(const T& value, std::ostream& os) {
    // At most this many elements are shown.
    constexpr std::size_t shown = 32;
    std::size_t count = 0;
    os << '{';
    for (auto const& element : value) {
        os << (count == 0 ? " " : ", ");
        if (count == shown) {
            os << "...";
            break;
        }
        UniversalPrint(element, &os);
        ++count;
    }
    os << (count == 0 ? "}" : " }");
}

// Anything the overloads below do not take.
template <class T>
void print_any(const T& value, std::ostream& os) {
    if constexpr (IsPairOrTuple<T>::value) {
        os << '(';
        std::apply(
            [&](const auto&... members) {
                std::size_t index = 0;
                ((os << (index++ == 0 ? "" : ", "), UniversalPrint(members, &os)), ...);
            },
            value);
        os << ')';
    } else if constexpr (IsOptional<T>::value) {
        if (value) {
            os << '(';
            UniversalPrint(*value, &os);
            os << ')';
        } else {
            os << "(nullopt)";
        }
    } else if constexpr (Iterable<T>) {
        print_elements(value, os);
    } else if constexpr (std::is_pointer_v<T>) {
        print_pointer(value, os);
    } else if constexpr (Streamable<T>) {
        os << value;
    } else if constexpr (std::is_enum_v<T> && std::is_convertible_v<T, long long>) {
        os << static_cast<long long>(value);
    } else {
        print_bytes(reinterpret_cast<const unsigned char*>(std::addressof(value)), sizeof(T), os);
    }
}

// The overloads that a type's own PrintTo, found by argument-dependent lookup, is preferred to.
template <class T>
void PrintTo(const T& value, std::ostream* os) {
    print_any(value, *os);
}
inline void PrintTo(bool value, std::ostream* os) {
    *os << (value ? "true" : "false");
}
inline void PrintTo(char value, std::ostream* os) {
    print_char(static_cast<unsigned char>(value), static_cast<unsigned char>(value), false, *os);
}
inline void PrintTo(signed char value, std::ostream* os) {
    print_char(value, static_cast<unsigned char>(value), false, *os);
}
inline void PrintTo(unsigned char value, std::ostream* os) {
    print_char(value, value, false, *os);
}
inline void PrintTo(wchar_t value, std::ostream* os) {
    print_char(static_cast<int>(value), static_cast<unsigned>(value), true, *os);
}
inline void PrintTo(std::nullptr_t, std::ostream* os) {
    *os << "(nullptr)";
}
inline void PrintTo(const std::string& value, std::ostream* os) {
    print_text(value, *os);
}
inline void PrintTo(std::string_view value, std::ostream* os) {
    print_text(value, *os);
}
inline void PrintTo(const std::wstring& value, std::ostream* os) {
    print_wide_text(value, *os);
}
inline void PrintTo(std::wstring_view value, std::ostream* os) {
    print_wide_text(value, *os);
}
// Within other values a C string is shown as a pointer to its text.
inline void PrintTo(const char* value, std::ostream* os) {
    if (value == nullptr) {
        *os << "NULL";
    } else {
        *os << static_cast<const void*>(value) << " pointing to ";
        print_text(value, *os);
    }
}
inline void PrintTo(char* value, std::ostream* os) {
    PrintTo(static_cast<const char*>(value), os);
}
inline void PrintTo(const wchar_t* value, std::ostream* os) {
    if (value == nullptr) {
        *os << "NULL";
    } else {
        *os << static_cast<const void*>(value) << " pointing to ";
        print_wide_text(value, *os);
    }
}
inline void PrintTo(wchar_t* value, std::ostream* os) {
    PrintTo(static_cast<const wchar_t*>(value), os);
}

template <class T>
void UniversalPrint(const T& value, std::ostream* os) {
    if constexpr (std::is_array_v<T> &&
                  (std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char> ||
                   std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, wchar_t>)) {
        // A character array is the text it holds, up to its end or its first null character.
        using Char = std::remove_cv_t<std::remove_extent_t<T>>;
        std::basic_string_view<Char> text(value, std::extent_v<T>);
        text = text.substr(0, text.find(Char{}));
        PrintTo(text, os);
    } else if constexpr (std::is_array_v<T>) {
        print_elements(value, *os);
    } else {
        PrintTo(value, os);
    }
}

// At the top of a message a C string is its text.
template <class T>
void UniversalTersePrint(const T& value, std::ostream* os) {
    if constexpr (std::is_same_v<std::decay_t<T>, const char*> ||
                  std::is_same_v<std::decay_t<T>, char*>) {
        if (value == nullptr) {
            *os << "NULL";
        } else {
            print_text(value, *os);
        }
    } else if constexpr (std::is_same_v<std::decay_t<T>, const wchar_t*> ||
                         std::is_same_v<std::decay_t<T>, wchar_t*>) {
        if (value == nullptr) {
            *os << "NULL";
        } else {
            print_wide_text(value, *os);
        }
    } else {
        UniversalPrint(value, os);
    }
}

} // namespace internal

template <class T>
std::string PrintToString(const T& value) {
    std::stringstream text;
    internal::UniversalTersePrint(value, &text);
    return text.str();
}

} // namespace testing
