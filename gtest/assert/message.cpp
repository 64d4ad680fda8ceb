// Wide text in a test's messages, as UTF-8.
#include "gtest/front/message.h"

#include <string>

namespace testing {

namespace {

// Each branch puts the high bits in the lead byte and six bits in each byte after it: U+20AC
// becomes E2 82 AC. The range of code is not checked.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string utf8_of(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = static_cast<char32_t>(text[i]);
        // Where wchar_t is wider, each element is taken as a whole code point and this step is
        // compiled out.
        if constexpr (sizeof(wchar_t) == 2) {
            // UTF-16: a surrogate pair is one character.
            if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
                char32_t const low = static_cast<char32_t>(text[i + 1]);
                if (low >= 0xDC00 && low < 0xE000) {
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600. The extra step of i then skips the low half.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        append_utf8(out, code);
    }
    return out;
}

} // namespace

Message& Message::operator<<(const wchar_t* text) {
    // utf8_of takes a view, and making one from a null pointer is undefined.
    if (text == nullptr) {
        return *this << "(null)";
    }
    return *this << utf8_of(text);
}

Message& Message::operator<<(const std::wstring& text) {
    return *this << utf8_of(text);
}

} // namespace testing
