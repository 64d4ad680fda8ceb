// JSON escaping: the escaped form of any (lossily decoded) text, put between quotes, is a JSON
// string that a strict reader turns back into exactly that text.

#include "runner/report/json_text.hpp"
#include "runner/util/text.hpp"
#include "support.hpp"

namespace {

std::optional<unsigned> hex_quad(std::string_view text, std::size_t at) {
    if (text.size() - at < 4) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char const c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

// The value of one JSON string token, which must be the whole text; nothing when it is not one.
std::optional<std::string> read_json_string(std::string_view token) {
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
        return std::nullopt;
    }
    std::string value;
    std::size_t at = 1;
    std::size_t const end = token.size() - 1;
    while (at < end) {
        auto const c = static_cast<unsigned char>(token[at]);
        if (c == '"' || c < 0x20) {
            return std::nullopt; // an early end, or a control character the grammar forbids
        }
        if (c != '\\') {
            value += static_cast<char>(c);
            ++at;
            continue;
        }
        if (at + 1 >= end) {
            return std::nullopt;
        }
        char const kind = token[at + 1];
        at += 2;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            value += kind;
            continue;
        case 'b':
            value += '\b';
            continue;
        case 'f':
            value += '\f';
            continue;
        case 'n':
            value += '\n';
            continue;
        case 'r':
            value += '\r';
            continue;
        case 't':
            value += '\t';
            continue;
        case 'u':
            break;
        default:
            return std::nullopt;
        }
        auto const unit = hex_quad(token.substr(0, end), at);
        if (!unit) {
            return std::nullopt;
        }
        at += 4;
        char32_t point = *unit;
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
            return std::nullopt; // a low surrogate with no high one before it
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (token.substr(at, 2) != "\\u") {
                return std::nullopt;
            }
            auto const low = hex_quad(token.substr(0, end), at + 2);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                return std::nullopt;
            }
            at += 6;
            point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        }
        fuzz::append_utf8(value, point);
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string const text = verdict::lossy_utf8(fuzz::bytes_of(data, size));
    std::string const token = '"' + verdict::escape_json_text(text) + '"';
    // JSON text is Unicode: the escaped form must stay valid UTF-8 as well.
    FUZZ_CHECK(fuzz::valid_utf8(token));
    auto const value = read_json_string(token);
    FUZZ_CHECK(value.has_value());
    FUZZ_CHECK(*value == text);
    return 0;
}
