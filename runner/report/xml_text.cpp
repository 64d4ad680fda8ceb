#include "runner/report/xml_text.hpp"

#include "runner/util/text.hpp"

namespace verdict {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Valid UTF-8 with the characters XML 1.0 forbids replaced.
std::string xml_characters(std::string_view bytes) {
    std::string text = lossy_utf8(bytes);
    // Runs between replacements are copied whole; text with nothing to replace is not copied.
    std::string out;
    bool replacing = false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        std::size_t width = 0;
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            width = 1;
        } else if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            width = 3; // U+FFFE or U+FFFF
        } else {
            continue;
        }
        if (!replacing) {
            out.reserve(text.size());
            replacing = true;
        }
        out.append(text, run, i - run);
        out += replacement;
        i += width - 1;
        run = i + 1;
    }
    if (!replacing) {
        return text;
    }
    out.append(text, run);
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t found = text.find(from);
    if (found == std::string::npos) {
        return; // the usual case for most patterns, which then costs no copy
    }
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (; found != std::string::npos; found = text.find(from, at)) {
        out.append(text, at, found - at);
        out += to;
        at = found + from.size();
    }
    out.append(text, at);
    text = std::move(out);
}

} // namespace

std::string escape_xml_attribute(std::string_view text) {
    std::string escaped = xml_characters(text);
    replace_all(escaped, "&", "&amp;");
    replace_all(escaped, "<", "&lt;");
    replace_all(escaped, "\"", "&quot;");
    replace_all(escaped, "\n", "&#xA;");
    return escaped;
}

std::string wrap_cdata(std::string_view bytes) {
    std::string text = xml_characters(bytes);
    replace_all(text, "]]>", "]]]]><![CDATA[>");
    replace_all(text, "<?", "<]]><![CDATA[?");
    // One section a line, joined by line-feed references; an empty line between two others gets
    // none. Built line by line: dropping empty sections from the joined text afterwards would also
    // drop a "<![CDATA[" of the text's own that ends a line.
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (start == 0 || end > start) {
            out += "<![CDATA[";
            out.append(text, start, end - start);
            out += "]]>";
        }
        out += "&#xA;";
    }
    return out + "<![CDATA[" + text.substr(start) + "]]>";
}

} // namespace verdict
