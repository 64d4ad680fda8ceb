// The forms in which failure messages show characters, texts and objects without a form of
// their own.
#include "gtest/front/printers.h"

#include <cstdio>

namespace testing::internal {

namespace {

// How a character is written between quotes: as itself, as an escape of its own, or in hex.
enum class CharForm { Plain, Escape, Hex };

// Writes one character without its surrounding quotes and reports the form used, which print_char
// needs to avoid showing the hex twice and write_quoted_text needs to split after a hex escape.
CharForm write_quoted_char(unsigned code, char quote, std::ostream& os) {
    switch (code) {
    case 0:
        os << "\\0";
        return CharForm::Escape;
    case '\a':
        os << "\\a";
        return CharForm::Escape;
    case '\b':
        os << "\\b";
        return CharForm::Escape;
    case '\f':
        os << "\\f";
        return CharForm::Escape;
    case '\n':
        os << "\\n";
        return CharForm::Escape;
    case '\r':
        os << "\\r";
        return CharForm::Escape;
    case '\t':
        os << "\\t";
        return CharForm::Escape;
    case '\v':
        os << "\\v";
        return CharForm::Escape;
    case '\\':
        os << "\\\\";
        return CharForm::Escape;
    default:
        break;
    }
    // Only the quote in use is escaped: an apostrophe stays plain inside a double-quoted text.
    if (code == static_cast<unsigned char>(quote)) {
        os << '\\' << quote;
        return CharForm::Escape;
    }
    if (code >= 0x20 && code < 0x7F) {
        os << static_cast<char>(code);
        return CharForm::Plain;
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "\\x%X", code);
    os << digits;
    return CharForm::Hex;
}

bool is_hex_digit(unsigned code) {
    return (code >= '0' && code <= '9') || (code >= 'a' && code <= 'f') ||
           (code >= 'A' && code <= 'F');
}

template <class Text>
void write_quoted_text(const Text& text, const char* prefix, std::ostream& os) {
    os << prefix << '"';
    bool after_hex = false;
    for (auto const c : text) {
        // A narrow character goes through unsigned char so that a negative one, such as byte E9,
        // is written \xE9 and not sign-extended to \xFFFFFFE9.
        unsigned const code =
            sizeof(c) == 1 ? static_cast<unsigned char>(c) : static_cast<unsigned>(c);
        // The literal is closed and reopened: character 1 followed by F is written "\x1" "F",
        // since "\x1F" would be a single character.
        if (after_hex && is_hex_digit(code)) {
            // A hex digit right after a hex escape would read as part of it.
            os << "\" " << prefix << '"';
        }
        after_hex = write_quoted_char(code, '"', os) == CharForm::Hex;
    }
    os << '"';
}

} // namespace

void print_char(int value, unsigned code, bool wide, std::ostream& os) {
    os << (wide ? "L'" : "'");
    CharForm const form = write_quoted_char(code, '\'', os);
    os << '\'';
    if (value == 0) {
        return;
    }
    os << " (" << value;
    // The hex is left out where it would add nothing: 'A' gives 'A' (65, 0x41), a tab gives '\t'
    // (9), and a character already in hex form shows only its decimal value.
    if (form != CharForm::Hex && (value > 9 || value < 0)) {
        char digits[16];
        std::snprintf(digits, sizeof digits, ", 0x%X", code);
        os << digits;
    }
    os << ')';
}

void print_text(std::string_view text, std::ostream& os) {
    write_quoted_text(text, "", os);
}

void print_wide_text(std::wstring_view text, std::ostream& os) {
    write_quoted_text(text, "L", os);
}

void print_bytes(const unsigned char* bytes, std::size_t count, std::ostream& os) {
    // A large object shows its first and last bytes only.
    constexpr std::size_t whole_below = 132;
    constexpr std::size_t chunk = 64;
    auto const write_range = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (i != from) {
                // Bytes are paired by their index in the object, as in 01-02 03-04, so a range
                // should start at an even index.
                os << (i % 2 == 0 ? ' ' : '-');
            }
            char digits[4];
            std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
            os << digits;
        }
    };
    os << count << "-byte object <";
    if (count < whole_below) {
        write_range(0, count);
    } else {
        write_range(0, chunk);
        os << " ... ";
        // The start is rounded up to an even index to keep the pairs whole: 132 bytes resume at 68
        // and show the last 64, 133 resume at 70 and show the last 63.
        write_range((count - chunk + 1) / 2 * 2, count);
    }
    os << '>';
}

} // namespace testing::internal
