/*
 * Turns raw bytes into the body of a JSON string, without the surrounding quotes. One scan finds
 * the bytes that need an escape and copies the ordinary stretch before each in a single append.
 */
#include "runner/report/json_text.hpp"

namespace verdict {

void append_json_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Start of the stretch not yet copied; it moves past a byte only once that byte's escape has
    // been written.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F) {
            continue; // the usual byte, copied with its run
        }
        std::string_view escape;
        char numeric[7] = {'\\', 'u', '0', '0', 0, 0, 0};
        switch (byte) {
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\t':
            escape = "\\t";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\r':
            escape = "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                numeric[4] = hex[byte >> 4];
                numeric[5] = hex[byte & 0xF];
                escape = std::string_view(numeric, 6);
            }
        }
        if (!escape.empty()) {
            out.append(text.substr(run, i - run));
            out.append(escape);
            run = i + 1;
        }
    }
    // After a final escaped byte `run` equals the size, for which substr gives an empty view.
    out.append(text.substr(run));
}

std::string escape_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_json_escaped(out, text);
    return out;
}

} // namespace verdict
