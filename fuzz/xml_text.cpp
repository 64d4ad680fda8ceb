// XML escaping for the JUnit report: an attribute value and the CDATA form of captured bytes both
// read back as the lossily decoded text, less the characters XML 1.0 cannot carry (which become
// U+FFFD), and both keep the document well-formed and on one line.

#include "runner/report/xml_text.hpp"
#include "runner/util/text.hpp"
#include "support.hpp"

namespace {

bool is_xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Characters a document may hold as they are: valid UTF-8 and XML 1.0 characters only.
bool is_xml_text(std::string_view text) {
    auto const points = fuzz::decode_utf8(text);
    if (!points) {
        return false;
    }
    for (char32_t const c : *points) {
        if (!is_xml_char(c)) {
            return false;
        }
    }
    return true;
}

// What a reader should get: the decoded text with every non-XML character as U+FFFD.
std::string readable_form(std::string_view bytes) {
    auto const points = fuzz::decode_utf8(verdict::lossy_utf8(bytes));
    FUZZ_CHECK(points.has_value());
    std::string out;
    for (char32_t const c : *points) {
        fuzz::append_utf8(out, is_xml_char(c) ? c : 0xFFFD);
    }
    return out;
}

std::optional<char32_t> character_reference(std::string_view digits, unsigned base) {
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (char const c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    return is_xml_char(value) ? std::optional<char32_t>(value) : std::nullopt;
}

// The value of a double-quoted attribute with its references resolved; nothing when the text
// holds a raw "<", a raw double quote, a raw line feed or an "&" that starts no reference.
// Attribute-value normalization (white space to spaces) is left out: only the escapes are judged.
std::optional<std::string> read_attribute(std::string_view value) {
    std::string out;
    for (std::size_t at = 0; at < value.size();) {
        char const c = value[at];
        if (c == '<' || c == '"' || c == '\n') {
            return std::nullopt;
        }
        if (c != '&') {
            out += c;
            ++at;
            continue;
        }
        std::size_t const end = value.find(';', at);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view const name = value.substr(at + 1, end - at - 1);
        at = end + 1;
        if (name == "amp") {
            out += '&';
        } else if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (name.starts_with("#x")) {
            auto const point = character_reference(name.substr(2), 16);
            if (!point) {
                return std::nullopt;
            }
            fuzz::append_utf8(out, *point);
        } else if (name.starts_with("#")) {
            auto const point = character_reference(name.substr(1), 10);
            if (!point) {
                return std::nullopt;
            }
            fuzz::append_utf8(out, *point);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Character data made only of CDATA sections and line-feed references; nothing when anything
// else stands between them, a section is not closed, or a raw line feed remains.
std::optional<std::string> read_sections(std::string_view data) {
    constexpr std::string_view open = "<![CDATA[";
    constexpr std::string_view close = "]]>";
    constexpr std::string_view line_feed = "&#xA;";
    std::string out;
    while (!data.empty()) {
        if (data.starts_with(line_feed)) {
            out += '\n';
            data.remove_prefix(line_feed.size());
            continue;
        }
        if (!data.starts_with(open)) {
            return std::nullopt;
        }
        data.remove_prefix(open.size());
        std::size_t const end = data.find(close); // a section ends at the first "]]>"
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view const content = data.substr(0, end);
        if (content.find('\n') != std::string_view::npos) {
            return std::nullopt;
        }
        out += content;
        data.remove_prefix(end + close.size());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view const input = fuzz::bytes_of(data, size);
    std::string const expected = readable_form(input);

    std::string const attribute = verdict::escape_xml_attribute(input);
    FUZZ_CHECK(is_xml_text(attribute));
    auto const attribute_value = read_attribute(attribute);
    FUZZ_CHECK(attribute_value.has_value());
    FUZZ_CHECK(*attribute_value == expected);

    std::string const sections = verdict::wrap_cdata(input);
    FUZZ_CHECK(is_xml_text(sections));
    auto const character_data = read_sections(sections);
    FUZZ_CHECK(character_data.has_value());
    FUZZ_CHECK(*character_data == expected);
    return 0;
}
