#pragma once

#include <cstdint>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace verdict {

// Where a failure was raised. The file is the compiler's name for the source, made relative to
// the project root by the build (-fmacro-prefix-map), with forward slashes.
//
// g++ has std::source_location; clang 14 with this standard library has only the builtins. For a
// position taken inside an assertion macro, g++ reports where the macro's name is written; clang 14
// reports the macro's closing parenthesis. Suites whose positions are part of their contract are
// built with g++.
struct SourcePosition {
    const char* file = "";
    std::uint32_t line = 0;
    std::uint32_t column = 0;

#if defined(__cpp_lib_source_location)
    constexpr SourcePosition() = default;
    constexpr SourcePosition(const char* file_name, std::uint32_t at_line, std::uint32_t at_column)
        : file(file_name), line(at_line), column(at_column) {}
    // Implicit, so that a default argument of `SourceHere::current()` becomes a position.
    constexpr SourcePosition(std::source_location here) noexcept
        : file(here.file_name()), line(here.line()), column(here.column()) {}
#else
    static constexpr SourcePosition current(const char* file = __builtin_FILE(),
                                            std::uint32_t line = __builtin_LINE(),
                                            std::uint32_t column = __builtin_COLUMN()) noexcept {
        return {file, line, column};
    }
#endif
};

// Whether a position taken inside an assertion macro is where the macro's name is written.
#if defined(__cpp_lib_source_location)
inline constexpr bool positions_at_macro_name = true;
#else
inline constexpr bool positions_at_macro_name = false;
#endif

// Spelled in default arguments and macros: `SourcePosition where = SourceHere::current()`.
#if defined(__cpp_lib_source_location)
using SourceHere = std::source_location;
#else
using SourceHere = SourcePosition;
#endif

} // namespace verdict
