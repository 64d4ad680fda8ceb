#pragma once

// Text: lossy UTF-8 and the quoted form.

#include <string>
#include <string_view>

namespace verdict {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with U+FFFD, so the result is
// always valid UTF-8 and valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);
// The same, reusing the bytes' own storage when they are valid already.
std::string lossy_utf8_owned(std::string&& bytes);

bool is_valid_utf8(std::string_view bytes);

// The text between double quotes, with a backslash before every double quote and backslash and
// control characters escaped (\n, \r, \t, \0, others as \u{hex}). Other characters are copied.
// Invalid UTF-8 is decoded lossily first.
std::string quoted_form(std::string_view text);

} // namespace verdict
