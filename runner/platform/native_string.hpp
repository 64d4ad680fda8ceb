#pragma once

// The system's own text: the form of paths, arguments and environment values, and how it spells
// file names.

#include <filesystem>
#include <string>
#include <string_view>

namespace verdict::platform {

// The system's own string form of paths, arguments and environment values: bytes on POSIX,
// UTF-16 on Windows.
using NativeString = std::filesystem::path::string_type;

// Valid UTF-8 converts without loss.
NativeString native_from_utf8(std::string_view text);
// Invalid sequences (bytes on POSIX, unpaired surrogates on Windows) become U+FFFD.
std::string utf8_from_native(const NativeString& text);
// Whether the native text converts to UTF-8 without loss.
bool native_is_text(const NativeString& text);

inline constexpr char path_separator = std::filesystem::path::preferred_separator;
// The suffix of executable files: "" on POSIX, ".exe" on Windows.
extern const std::string_view executable_suffix;

} // namespace verdict::platform
