/*
 * Builds the settings text by escaping the tool path once and splicing the result into a fixed
 * JSON template in two places.
 */
#include "fixture.hpp"

namespace intake {

namespace {

std::string json_path(std::string_view tool_path) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (char const c : tool_path) {
        auto const byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            text += '/';
        } else if (c == '"') {
            text += "\\\"";
        } else if (byte < 0x20) {
            text += "\\u00";
            text += hex[byte >> 4];
            text += hex[byte & 0xF];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

std::string settings_text(std::string_view tool_path) {
    std::string const path = json_path(tool_path);
    return R"({"env":{"QUILL":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

} // namespace intake
