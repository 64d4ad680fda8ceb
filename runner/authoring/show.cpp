/*
 * Builds the text that stands for a value in messages: type names, quoted characters, shortest
 * decimals, durations, joined lists and fallbacks for enums and opaque objects. The functions take
 * type-erased or already printed pieces, such as a `type_info`, a count as text or a `void*` with
 * its writer, and return an owned string. `enum_text` and `opaque_text` both get their type's name
 * from `readable_type_name`.
 */
#include "verdict/show.hpp"

#include "runner/util/text.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <sstream>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace verdict::detail {

std::string readable_type_name(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
    int status = 0;
    // The demangler allocates its result with `malloc`, so it has to be released with `free`, not
    // `delete`.
    std::unique_ptr<char, void (*)(void*)> const name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    // A name that cannot be demangled falls through to the raw `type.name()`.
    if (status == 0 && name) {
        return name.get();
    }
#endif
    return type.name();
}

std::string quoted_text(std::string_view text) {
    return quoted_form(text);
}

std::string character_literal(char value) {
    if (value == '\'') {
        return "'\\''";
    }
    // Between apostrophes a double quote needs no backslash, so it is written out here instead of
    // going through `quoted_form`.
    if (value == '"') {
        return "'\"'";
    }
    std::string text = quoted_form(std::string_view(&value, 1));
    // Swaps the outer quotes for apostrophes and keeps whatever escape `quoted_form` wrote between
    // them.
    text.front() = text.back() = '\'';
    return text;
}

namespace {

template <class Floating>
std::string shortest_decimal_of(Floating value) {
    std::array<char, 64> digits{};
    // Without a format or precision, `to_chars` writes the fewest digits that read back as the
    // same value.
    auto const [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{}) {
        return "?";
    }
    return std::string(digits.data(), end);
}

} // namespace

std::string shortest_decimal(double value) {
    return shortest_decimal_of(value);
}

// Kept apart from the double overload because the shortest form depends on the type: 0.1f gives
// "0.1", but widened to double it would give 0.10000000149011612.
std::string shortest_decimal(float value) {
    return shortest_decimal_of(value);
}

std::string duration_text(std::string count, std::intmax_t num, std::intmax_t den) {
    struct Unit {
        std::intmax_t num;
        std::intmax_t den;
        const char* name;
    };
    static constexpr Unit units[] = {
        {1, 1'000'000'000, "ns"}, {1, 1'000'000, "us"}, {1, 1000, "ms"}, {1, 1, "s"},
        {60, 1, "min"},           {3600, 1, "h"},       {86400, 1, "d"},
    };
    for (auto const& unit : units) {
        // The fraction is compared as given, so it must be in lowest terms, as the `num` and `den`
        // of a `std::ratio` are.
        if (unit.num == num && unit.den == den) {
            return count + unit.name;
        }
    }
    // A period without a name is spelled out in seconds: a count of 5 with 1/30 gives "5[1/30]s",
    // and 2 with 604800/1 gives "2[604800]s".
    count.append("[").append(std::to_string(num));
    if (den != 1) {
        count.append("/").append(std::to_string(den));
    }
    return count + "]s";
}

std::string joined_text(const std::string* parts, std::size_t count, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The separator goes before each part but the first, so none trails; a count of zero gives
        // an empty text without reading `parts`.
        text.append(i == 0 ? std::string_view() : separator).append(parts[i]);
    }
    return text;
}

std::string enum_text(const std::type_info& type, const std::string& value) {
    std::string text = readable_type_name(type);
    text.append("(").append(value).append(")");
    return text;
}

std::string opaque_text(const std::type_info& type, std::size_t size) {
    std::string text = "<";
    text.append(readable_type_name(type)).append(", ").append(std::to_string(size));
    text.append(" bytes>");
    return text;
}

// `write` must cast `value` back to the type it was made for; only the pointer passes through
// here.
std::string streamed_text(void (*write)(std::ostream& out, const void* value), const void* value) {
    std::ostringstream out;
    write(out, value);
    return std::move(out).str();
}

} // namespace verdict::detail
