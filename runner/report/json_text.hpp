#pragma once

// JSON text: the escapes of a string.

#include <string>
#include <string_view>

namespace verdict {

// The text's bytes with JSON escapes for the quote, the backslash, control bytes and 0x7F;
// everything else, non-ASCII bytes and the slash included, is copied as it is.
std::string escape_json_text(std::string_view text);
// The same, appended to `out`.
void append_json_escaped(std::string& out, std::string_view text);

} // namespace verdict
