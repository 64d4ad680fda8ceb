#pragma once

// XML text: attribute values and character data that always parse.

#include <string>
#include <string_view>

namespace verdict {

// Text for a double-quoted attribute: "&", "<", the double quote and the line feed as
// references. Characters XML 1.0 does not allow (control characters other than tab, line feed
// and carriage return, U+FFFE, U+FFFF) become U+FFFD, so the document always parses.
std::string escape_xml_attribute(std::string_view text);

// Captured bytes as character data: decoded lossily, the same characters replaced, and split
// into CDATA sections joined by "&#xA;" so that no "]]>" ends a section early and no raw line
// feed remains.
std::string wrap_cdata(std::string_view bytes);

} // namespace verdict
